/*
 * Turns a record name into path components, refusing names that could escape the target directory.
 */
#include "package/RecordName.h"

namespace {
bool isSeparator(char c) { return c == '/' || c == '\\'; }
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
}  // namespace

std::optional<std::vector<std::string>> SplitRecordName(std::string_view name) {
  if (name.empty() || isSeparator(name[0])) return std::nullopt;
  if (name.size() >= 2 && isAsciiLetter(name[0]) && name[1] == ':') return std::nullopt;
  std::vector<std::string> parts;
  size_t start = 0;
  // Running to size() includes a piece after a trailing separator; it is empty and dropped, so
  // "a\b/" gives {"a","b"}.
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !isSeparator(name[end])) ++end;
    const std::string_view part = name.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }
  if (parts.empty()) return std::nullopt;
  return parts;
}
