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
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "archive/ArchiveKey.h"
#include "platform/Coding.h"

// The constants and one encode/decode pair per record, in one place for the
// reader, the writers and the builder. Decoders take the bytes available and
// check them before reading any field.
namespace ArchiveFormat {

inline constexpr uint32_t kHeaderSize = 46;
inline constexpr size_t kMagicSize = 16;
inline constexpr char kMagic[kMagicSize + 1] = "Zozovu de Dovud";  // 15 chars + NUL = 16 bytes
inline constexpr uint32_t kTableOffsetField = 30;
inline constexpr uint32_t kCountSeedField = 34;
inline constexpr uint32_t kCountField = 38;
inline constexpr uint32_t kVersionField = 42;
inline constexpr uint32_t kCountBias = 7;

inline constexpr uint32_t kVersionFamilyMask = 0xFF00;
inline constexpr uint32_t kVersion1Family = 0x0100;
inline constexpr uint32_t kVersion2Family = 0x0200;
inline constexpr uint32_t kVersion100 = 0x100;
inline constexpr uint32_t kVersion103 = 0x103;
inline constexpr uint32_t kVersion200 = 0x200;

inline constexpr uint32_t kPackedSizeBias = 715;    // version-1 sizes word A
inline constexpr uint32_t kStoredSizeBias = 37579;  // version-1 sizes word B

inline constexpr uint32_t kRecordTail = 17;     // the fixed fields behind a name
inline constexpr uint32_t kV2TableHead = 8;     // C and U
inline constexpr uint32_t kV1NameSkipHead = 2;  // enciphered name field: bytes skipped in front
inline constexpr uint32_t kV1NameSkipTail = 4;  // ... and behind
inline constexpr uint32_t kTableReservePerEntry = 97;

inline constexpr uint8_t kFlagKept = 0x01;
inline constexpr uint8_t kFlagMixed = 0x02;
inline constexpr uint8_t kFlagHead = 0x04;

// True when [offset, offset + length) lies inside [0, size); cannot wrap.
inline bool rangeInside(uint32_t offset, uint32_t length, uint32_t size) {
  return offset <= size && length <= size - offset;
}

// ---- Header (kHeaderSize bytes at position 0)

struct Header {
  uint32_t tableOffset = 0;  // relative to the end of the header
  uint32_t countSeed = 0;
  uint32_t entryCount = 0;  // stored as entryCount + countSeed + kCountBias
  uint32_t version = 0;
};

// Writes the magic, 14 zero bytes and the four fields of `header`.
void encodeHeader(const Header& header, uint8_t out[kHeaderSize]);

// The header as a writer leaves it until its content is in place: the magic
// and nothing else, all fields zero. Its version 0 is one no reader accepts.
void encodeUnfinishedHeader(uint8_t out[kHeaderSize]);

// The header at `in`; nothing when fewer than kHeaderSize bytes are
// available or the magic differs. The reserved bytes are not looked at, and
// any field values are returned as they are: the caller judges them.
std::optional<Header> decodeHeader(const uint8_t* in, size_t available);

// ---- Record tail (kRecordTail bytes behind every record's name)

struct RecordTail {
  uint32_t packedSize = 0;
  uint32_t storedSize = 0;
  uint32_t realSize = 0;
  uint8_t flags = 0;
  uint32_t dataOffset = 0;
};

// The version-2 tail: the values as they are. `in` must hold kRecordTail
// bytes; decoding is unchecked because the record scan checks that first.
inline void encodeRecordTail(const RecordTail& tail, uint8_t* out) {
  encodeFixed32(out, tail.packedSize);
  encodeFixed32(out + 4, tail.storedSize);
  encodeFixed32(out + 8, tail.realSize);
  out[12] = tail.flags;
  encodeFixed32(out + 13, tail.dataOffset);
}

inline RecordTail decodeRecordTail(const uint8_t* in) {
  RecordTail tail;
  tail.packedSize = decodeFixed32(in);
  tail.storedSize = decodeFixed32(in + 4);
  tail.realSize = decodeFixed32(in + 8);
  tail.flags = in[12];
  tail.dataOffset = decodeFixed32(in + 13);
  return tail;
}

// The version-1 tail: the same fields, with the packed and stored sizes
// biased (A and B above). Takes and gives the plain values.
inline void encodeV1RecordTail(const RecordTail& tail, uint8_t* out) {
  RecordTail biased = tail;
  biased.packedSize = tail.packedSize + tail.realSize + kPackedSizeBias;
  biased.storedSize = tail.storedSize + kStoredSizeBias;
  encodeRecordTail(biased, out);
}

inline RecordTail decodeV1RecordTail(const uint8_t* in) {
  RecordTail tail = decodeRecordTail(in);
  tail.packedSize = tail.packedSize - tail.realSize - kPackedSizeBias;
  tail.storedSize = tail.storedSize - kStoredSizeBias;
  return tail;
}

// ---- Version-2 record (name | 0 | tail), in the inflated table

struct V2Record {
  std::string_view name;  // points into the decoded bytes
  RecordTail tail;
  size_t size() const { return name.size() + 1 + kRecordTail; }
};

// Appends the record of `name` (which must hold no zero byte) and `tail`.
void appendV2Record(std::vector<uint8_t>& out, std::string_view name, const RecordTail& tail);

enum class RecordStatus {
  kComplete,     // `*out` holds the record
  kCutShort,     // the bytes end inside the record
  kNameTooLong,  // no zero byte within the longest name a key holds
};

// Decodes the record at the front of the `available` bytes at `in`. `*out`
// is set only for kComplete. A name is looked for over at most
// ArchiveKey::kMaxNameLength + 1 bytes, so a hostile table costs no more
// than that per record.
inline RecordStatus decodeV2Record(const uint8_t* in, size_t available, V2Record* out) {
  const size_t look = available < ArchiveKey::kMaxNameLength + 1 ? available : ArchiveKey::kMaxNameLength + 1;
  const void* zero = look == 0 ? nullptr : std::memchr(in, 0, look);
  if (zero == nullptr) return look > ArchiveKey::kMaxNameLength ? RecordStatus::kNameTooLong : RecordStatus::kCutShort;
  const size_t nameLength = static_cast<size_t>(static_cast<const uint8_t*>(zero) - in);
  if (available - nameLength - 1 < kRecordTail) return RecordStatus::kCutShort;
  out->name = std::string_view(reinterpret_cast<const char*>(in), nameLength);
  out->tail = decodeRecordTail(in + nameLength + 1);
  return RecordStatus::kComplete;
}

// ---- Version-2 table head (kV2TableHead bytes at the table position)

struct TableHead {
  uint32_t packedLength = 0;    // C: bytes of the zlib stream behind the head
  uint32_t unpackedLength = 0;  // U: bytes it inflates to
};

void encodeTableHead(const TableHead& head, uint8_t out[kV2TableHead]);

// The head at `in`; nothing when fewer than kV2TableHead bytes are available.
std::optional<TableHead> decodeTableHead(const uint8_t* in, size_t available);

// The whole version-2 table for the record bytes `records`: the head, then
// the stream zlib's compress() gives at its default level. False (and `out`
// unspecified) when the records or the stream do not fit 32 bits or zlib
// fails.
[[nodiscard]] bool packV2Table(const std::vector<uint8_t>& records, std::vector<uint8_t>& out);

}  // namespace ArchiveFormat
