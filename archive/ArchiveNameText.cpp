#include "archive/ArchiveNameText.h"

#include <algorithm>

#include "platform/ByteEscape.h"
#include "platform/CodePageConverter.h"

// Pure-ASCII names are copied unchanged. Other names are converted in runs; the byte where a run
// stops is written as itself or escaped, and conversion resumes just after it.
std::string ArchiveNameText(std::string_view name) {
  if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return std::string(name);
  }
  CodePageConverter converter;
  const bool converting = converter.open("CP949", "UTF-8");
  std::string text;
  while (!name.empty()) {
    // If the converter did not open, zero bytes count as converted, so each byte goes through the
    // fallback below.
    const size_t converted = converting ? converter.convert(name, text) : 0;
    if (converted >= name.size()) break;
    const unsigned char c = static_cast<unsigned char>(name[converted]);
    if (c < 0x80) {
      text += static_cast<char>(c);
    } else {
      AppendByteEscape(c, text);
    }
    name.remove_prefix(converted + 1);
  }
  return text;
}
