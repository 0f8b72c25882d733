#pragma once

#include <cstdint>
#include <string>
#include <tuple>

// One entry of the server's patch list: a patch file and where it falls in
// the order of application.
struct PatchListEntry {
  int32_t number = 0;
  // Orders entries that share a number; compared before the file name.
  int32_t subNumber = 0;
  // The remote file name, also the local one. Never contains white space.
  std::string fileName;

  // Ascending by number, then sub-number (both signed), then file name byte
  // by byte as unsigned characters (std::string's order).
  friend bool operator<(const PatchListEntry& a, const PatchListEntry& b) {
    return std::tie(a.number, a.subNumber, a.fileName) < std::tie(b.number, b.subNumber, b.fileName);
  }
  friend bool operator==(const PatchListEntry& a, const PatchListEntry& b) = default;
};
