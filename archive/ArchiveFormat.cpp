/*
 * Implements the header, table-head and version-2 record encoders and decoders, and packs a
 * version-2 table with zlib. Both decoders reject a null pointer or too few bytes before reading
 * any field, and decodeHeader also rejects a wrong magic. packV2Table compresses the records
 * behind an 8-byte gap, shrinks the buffer to the real stream length, and only then writes the
 * head, because C is known only after compression.
 */
#include "archive/ArchiveFormat.h"

#include <zlib.h>

#include <cstring>

#include "platform/TraceHook.h"

namespace ArchiveFormat {

void encodeHeader(const Header& header, uint8_t out[kHeaderSize]) {
  encodeUnfinishedHeader(out);
  encodeFixed32(out + kTableOffsetField, header.tableOffset);
  encodeFixed32(out + kCountSeedField, header.countSeed);
  // The count is stored biased, wrapping modulo 2^32: 3 entries with seed 10 store 3 + 10 + 7 =
  // 20.
  encodeFixed32(out + kCountField, header.entryCount + header.countSeed + kCountBias);
  encodeFixed32(out + kVersionField, header.version);
}

// The 16 magic bytes include its NUL, and the memset leaves the reserved bytes and all four fields
// zero.
void encodeUnfinishedHeader(uint8_t out[kHeaderSize]) {
  std::memset(out, 0, kHeaderSize);
  std::memcpy(out, kMagic, kMagicSize);
}

std::optional<Header> decodeHeader(const uint8_t* in, size_t available) {
  if (in == nullptr || available < kHeaderSize) return std::nullopt;
  if (std::memcmp(in, kMagic, kMagicSize) != 0) return std::nullopt;
  Header header;
  header.tableOffset = decodeFixed32(in + kTableOffsetField);
  header.countSeed = decodeFixed32(in + kCountSeedField);
  // This is the inverse with the same wrap-around: a stored 20 with seed 10 gives 20 - 10 - 7 = 3.
  header.entryCount = decodeFixed32(in + kCountField) - header.countSeed - kCountBias;
  header.version = decodeFixed32(in + kVersionField);
  return header;
}

void appendV2Record(std::vector<uint8_t>& out, std::string_view name, const RecordTail& tail) {
  const size_t at = out.size();
  out.resize(at + name.size() + 1 + kRecordTail);
  uint8_t* p = out.data() + at;
  if (!name.empty()) std::memcpy(p, name.data(), name.size());
  // This zero byte ends the name, and decodeV2Record finds the tail by looking for it.
  p[name.size()] = 0;
  encodeRecordTail(tail, p + name.size() + 1);
}

void encodeTableHead(const TableHead& head, uint8_t out[kV2TableHead]) {
  encodeFixed32(out, head.packedLength);
  encodeFixed32(out + 4, head.unpackedLength);
}

std::optional<TableHead> decodeTableHead(const uint8_t* in, size_t available) {
  if (in == nullptr || available < kV2TableHead) return std::nullopt;
  TableHead head;
  head.packedLength = decodeFixed32(in);
  head.unpackedLength = decodeFixed32(in + 4);
  return head;
}

bool packV2Table(const std::vector<uint8_t>& records, std::vector<uint8_t>& out) {
  // U is written as a 32-bit field, and compressBound and compress take uLong lengths.
  if (records.size() > 0xFFFFFFFFu) return false;
  const uLong bound = ::compressBound(static_cast<uLong>(records.size()));
  // Sized by compressBound, so compress never runs out of room.
  out.assign(kV2TableHead + bound, 0);
  uLongf packed = bound;
  const int rc = ::compress(out.data() + kV2TableHead, &packed, records.data(), static_cast<uLong>(records.size()));
  if (rc != Z_OK) {
    TraceHook("archive: table does not compress (zlib %d)", rc);
    return false;
  }
  // Requires C + 8, the table extent, to fit in 32 bits.
  if (packed > 0xFFFFFFFFu - kV2TableHead) return false;
  out.resize(kV2TableHead + packed);
  encodeTableHead({static_cast<uint32_t>(packed), static_cast<uint32_t>(records.size())}, out.data());
  return true;
}

}  // namespace ArchiveFormat
