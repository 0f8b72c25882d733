#pragma once

// Data the suites share: bytes from fixed seeds, archive images from the
// builder and what an archive file holds, and the patch level the client
// stored in the game directory.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "archive/ArchiveBuilder.h"
#include "archive/ArchiveFile.h"
#include "archive/FileArchiveSource.h"
#include "tests/support/Sandbox.h"

// Content that deflate cannot shrink, so an entry needs many bytes on disk
// and packed sizes reach many blocks. The same seed gives the same bytes.
inline std::string Noise(size_t length, uint32_t seed) {
  std::string s(length, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

inline std::vector<uint8_t> NoiseBytes(size_t length, uint32_t seed) {
  const std::string s = Noise(length, seed);
  return {s.begin(), s.end()};
}

// Bytes from the standard generator seeded with `seed`.
inline std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// An archive of deflated entries, in the order given. With `firstOffset`, the
// entries' data is placed from that offset on, one after the other.
inline std::vector<uint8_t> ArchiveImage(const std::vector<std::pair<std::string, std::string>>& files,
                                         uint32_t firstOffset = 0) {
  ArchiveBuilder builder;
  uint32_t offset = firstOffset;
  for (const auto& [name, content] : files) {
    ArchiveBuilder::Entry entry = ArchiveBuilder::deflated(name, content);
    if (firstOffset != 0) {
      entry.dataOffset = offset;
      offset += static_cast<uint32_t>(entry.packed.size());
    }
    builder.add(std::move(entry));
  }
  std::vector<uint8_t> image;
  EXPECT_TRUE(builder.build(image));
  return image;
}

// As ArchiveImage, except that the entries named in `damaged` claim one byte
// more than they inflate to.
inline std::vector<uint8_t> ArchiveWithDamage(const std::vector<std::pair<std::string, std::string>>& files,
                                              const std::set<std::string>& damaged) {
  ArchiveBuilder builder;
  for (const auto& [name, content] : files) {
    ArchiveBuilder::Entry entry = ArchiveBuilder::deflated(name, content);
    if (damaged.count(name) != 0) entry.realSize += 1;
    builder.add(std::move(entry));
  }
  std::vector<uint8_t> image;
  EXPECT_TRUE(builder.build(image));
  return image;
}

// Name (as the key holds it) to inflated content.
using ArchiveContents = std::map<std::string, std::string>;

// Every entry of the archive file inflated to exactly its real size; nothing
// when the file does not open or an entry does not read or inflate whole.
inline std::optional<ArchiveContents> ReadArchive(const std::filesystem::path& path) {
  FileArchiveSource source;
  if (!source.openForRead(path.string())) return std::nullopt;
  ArchiveFile archive;
  if (!archive.open(&source)) return std::nullopt;
  ArchiveContents contents;
  std::vector<uint8_t> packed;
  for (const ArchiveEntry& listed : archive.entries()) {
    ArchiveEntry entry = listed;
    if (!archive.readEntry(entry, packed)) return std::nullopt;
    std::string real(entry.realSize, '\0');
    uLongf length = entry.realSize;
    int rc = uncompress(reinterpret_cast<Bytef*>(real.data()), &length, packed.data(), packed.size());
    if (rc != Z_OK || length != entry.realSize) return std::nullopt;
    contents[std::string(listed.key.view())] = std::move(real);
  }
  return contents;
}

// The level in a patch state file: nothing when the file is missing,
// 0xFFFFFFFF when it does not hold exactly four bytes.
inline std::optional<uint32_t> StoredLevel(const std::filesystem::path& file) {
  if (!std::filesystem::exists(file)) return std::nullopt;
  const std::vector<uint8_t> b = Sandbox::readFile(file);
  if (b.size() != 4) return 0xFFFFFFFF;
  return b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24;
}
