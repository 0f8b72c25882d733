#pragma once

// Layout of a resource archive and of an archive patch (both the same format).
// Integers are little-endian, unsigned, 32 bits unless noted. Offsets stored
// in the file are relative to the end of the 46-byte header.
//
//  position 0                                                  46
//  +--------------+----------+-------+------+-------+---------+---------------
//  | magic (16)   | reserved | table | count| count | version | data area and
//  | "Zozovu de   |   (14)   | offset| seed | field |         | table, in any
//  |  Dovud\0"    |          |       |      |       |         | order, gaps ok
//  +--------------+----------+-------+------+-------+---------+---------------
//   0              16         30      34     38      42
//
//  entry count    = count field - count seed - 7   (wrap-around)
//  table position = table offset + 46
//
//  Version-2 table (version & 0xFF00 == 0x0200), at the table position:
//    u32 packed length C | u32 unpacked length U | C bytes zlib stream
//  the stream inflates to entry-count records back to back:
//    name bytes | 0 | u32 packed | u32 stored | u32 real | u8 flags | u32 offset
//  The table extent is C + 8.
//
//  Version-1 table (0x100 to 0x103), uncompressed, to the end of the source:
//    u32 L | L bytes name field | u32 A | u32 B | u32 real | u8 flags | u32 offset
//  A = packed + real + 715, B = stored + 37579 (wrap-around).
//  0x100:       the field is the name and its zero byte, nibble-swapped.
//  0x101-0x103: 2 skipped bytes, L - 6 enciphered bytes (nibble-swap, then
//               the block transform of every 8-byte block), 4 skipped bytes.
//  Every version-1 entry is enciphered: head cipher when its name has a head
//  cipher extension, mixed cipher otherwise.

#include <cstddef>
#include <cstdint>
#include <vector>

// The constants and the little-endian helpers, in one place for the reader,
// the writers and the builder.
struct ArchiveFormat {

static constexpr uint32_t kHeaderSize = 46;
static constexpr size_t kMagicSize = 16;
static constexpr char kMagic[kMagicSize + 1] = "Zozovu de Dovud";  // 15 chars + NUL = 16 bytes
static constexpr uint32_t kTableOffsetField = 30;
static constexpr uint32_t kCountSeedField = 34;
static constexpr uint32_t kCountField = 38;
static constexpr uint32_t kVersionField = 42;
static constexpr uint32_t kCountBias = 7;

static constexpr uint32_t kVersionFamilyMask = 0xFF00;
static constexpr uint32_t kVersion1Family = 0x0100;
static constexpr uint32_t kVersion2Family = 0x0200;
static constexpr uint32_t kVersion100 = 0x100;
static constexpr uint32_t kVersion103 = 0x103;
static constexpr uint32_t kVersion200 = 0x200;

static constexpr uint32_t kPackedSizeBias = 715;     // version-1 sizes word A
static constexpr uint32_t kStoredSizeBias = 37579;   // version-1 sizes word B

static constexpr uint32_t kRecordTail = 17;          // the fixed fields behind a name
static constexpr uint32_t kV2TableHead = 8;          // C and U
static constexpr uint32_t kV1NameSkipHead = 2;       // enciphered name field: bytes skipped in front
static constexpr uint32_t kV1NameSkipTail = 4;       // ... and behind
static constexpr uint32_t kTableReservePerEntry = 97;

static constexpr uint8_t kFlagKept = 0x01;
static constexpr uint8_t kFlagMixed = 0x02;
static constexpr uint8_t kFlagHead = 0x04;

static uint32_t get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

static void put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

static void append32(std::vector<uint8_t>& out, uint32_t v) {
  uint8_t bytes[4];
  put32(bytes, v);
  out.insert(out.end(), bytes, bytes + 4);
}

// True when [offset, offset + length) lies inside [0, size); cannot wrap.
static bool rangeInside(uint32_t offset, uint32_t length, uint32_t size) {
  return offset <= size && length <= size - offset;
}

};
