// Arbitrary bytes as the server's patch list: loaded from a file as the pass
// does, and every piece parsed on its own. The list must come out sorted,
// FirstAfter must point inside it, and maxNumber must cover every entry.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "patchlist/PatchList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto path = FuzzScratch() / "patch2.txt";
  if (!WriteWhole(path, data, size)) return 0;

  PatchList list;
  (void)list.Load(path.string());
  const auto& entries = list.entries();
  for (size_t i = 1; i < entries.size(); ++i) FUZZ_CHECK(!(entries[i] < entries[i - 1]));
  for (const auto& entry : entries) {
    FUZZ_CHECK(!entry.fileName.empty() && entry.fileName.size() < 256);
    FUZZ_CHECK(entry.number <= list.maxNumber());
  }
  for (uint32_t local : {0u, 1u, 0xFFFFFFFFu, static_cast<uint32_t>(list.maxNumber())}) {
    FUZZ_CHECK(list.FirstAfter(local) <= entries.size());
  }

  // The same bytes through the line parser directly, in pieces of at most 255.
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (size_t at = 0; at < text.size(); at += 255) {
    PatchListEntry entry = PatchList::ParseLine(text.substr(at, 255));
    FUZZ_CHECK(entry.fileName.size() <= 255);
  }
  return 0;
}
