#pragma once

#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "archive/ArchiveBuilder.h"
#include "archive/ArchiveFormat.h"
#include "archive/MemoryArchiveFile.h"
#include "tests/support/TestData.h"

// Fixtures for archive tests: images from the builder, hand-made tables for
// damaged cases, and byte surgery (noise and archive images of deflated
// entries come from the shared test data).

inline std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

inline std::vector<uint8_t> build(const ArchiveBuilder& builder) {
  std::vector<uint8_t> image;
  if (!builder.build(image)) return {};
  return image;
}

inline std::unique_ptr<MemoryArchiveFile> load(const std::vector<uint8_t>& image) {
  auto archive = std::make_unique<MemoryArchiveFile>();
  if (!archive->source().append(image.data(), image.size()) || !archive->open()) return nullptr;
  return archive;
}

// A header followed directly by `table` (raw bytes at the table position).
inline std::vector<uint8_t> withTable(uint32_t version, uint32_t count, const std::vector<uint8_t>& table,
                                      const std::vector<uint8_t>& data = {}) {
  namespace F = ArchiveFormat;
  std::vector<uint8_t> image(F::kHeaderSize, 0);
  std::memcpy(image.data(), F::kMagic, F::kMagicSize);
  encodeFixed32(&image[F::kTableOffsetField], static_cast<uint32_t>(data.size()));
  encodeFixed32(&image[F::kCountField], count + F::kCountBias);
  encodeFixed32(&image[F::kVersionField], version);
  image.insert(image.end(), data.begin(), data.end());
  image.insert(image.end(), table.begin(), table.end());
  return image;
}

// A version-2 table head and stream for the record bytes `records`.
inline std::vector<uint8_t> v2Table(const std::vector<uint8_t>& records) {
  uLongf length = compressBound(static_cast<uLong>(records.size()));
  std::vector<uint8_t> table(8 + length);
  compress(table.data() + 8, &length, records.data(), static_cast<uLong>(records.size()));
  table.resize(8 + length);
  encodeFixed32(table.data(), static_cast<uint32_t>(length));
  encodeFixed32(table.data() + 4, static_cast<uint32_t>(records.size()));
  return table;
}

// One version-2 record.
inline void v2Record(std::vector<uint8_t>& out, const std::string& name, uint32_t packed, uint32_t stored,
                     uint32_t real, uint8_t flags, uint32_t offset) {
  out.insert(out.end(), name.begin(), name.end());
  out.push_back(0);
  for (uint32_t v : {packed, stored, real}) appendFixed32(out, v);
  out.push_back(flags);
  appendFixed32(out, offset);
}
