#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "package/PackageFormat.h"

// One record of a package as the writer lays it out. The plain constructors
// give well-formed records; the overrides exist so that tests and the fuzz
// corpus can build hostile packages (a length byte that disagrees with the
// name, a size field larger than the content, unknown codes).
struct PackageRecord {
  uint8_t code = kRecordEnd;
  // Written followed by one zero byte.
  std::string name;
  // Written after the size field of an 'f' record (or of any record that
  // carries content or a size override).
  std::vector<uint8_t> content;
  // The length byte as written, instead of name.size() + 1.
  std::optional<uint8_t> lengthOverride;
  // The size field as written, instead of content.size().
  std::optional<uint32_t> sizeOverride;

  static PackageRecord Directory(std::string name) {
    PackageRecord r;
    r.code = kRecordDirectory;
    r.name = std::move(name);
    return r;
  }
  static PackageRecord File(std::string name, std::vector<uint8_t> content) {
    PackageRecord r;
    r.code = kRecordFile;
    r.name = std::move(name);
    r.content = std::move(content);
    return r;
  }
  static PackageRecord File(std::string name, const std::string& content) {
    return File(std::move(name), std::vector<uint8_t>(content.begin(), content.end()));
  }
  static PackageRecord End() {
    PackageRecord r;
    r.code = kRecordEnd;
    r.name = "end";
    return r;
  }
};
