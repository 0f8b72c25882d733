#pragma once

#include <cstdint>

#include "archive/ArchiveKey.h"

// One entry of an archive's entry list; a plain value copied freely.
//   storedSize  bytes the entry occupies in the data area
//   packedSize  length of its zlib stream (the first packedSize deciphered bytes)
//   realSize    length of the resource after inflation
//   dataOffset  position of its stored bytes minus the 46-byte header
//   flags       0x01 carried through; 0x02 mixed cipher; 0x04 head cipher
struct ArchiveEntry {
  uint32_t storedSize = 0;
  uint32_t packedSize = 0;
  uint32_t realSize = 0;
  uint32_t dataOffset = 0;
  uint8_t flags = 0;
  ArchiveKey key;

  // True when the name contains a '.': only such entries are merged from
  // patches and kept by compaction.
  bool isFile() const;
};
