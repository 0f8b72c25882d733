// Arbitrary bytes as an FTP LIST answer, straight into the listing parser.
// Every entry it yields must have a non-empty name without a NUL or an LF
// (a lone CR is a byte like any other), and parsing the listing whole must agree with parsing it line by line.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "transport/FtpListingParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto entries = FtpListingParser::Parse(text);
  size_t count = 0;
  for (size_t at = 0; at <= text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto entry = FtpListingParser::ParseLine(line)) {
      FUZZ_CHECK(count < entries.size());
      FUZZ_CHECK(entries[count].name == entry->name && entries[count].size == entry->size);
      ++count;
    }
    at = end + 1;
  }
  FUZZ_CHECK(count == entries.size());
  for (const auto& entry : entries) {
    FUZZ_CHECK(!entry.name.empty());
    FUZZ_CHECK(entry.name.find_first_of(std::string_view("\0\n", 2)) == std::string::npos);
  }
  return 0;
}
