/*
 * Lays out a whole archive image in memory from the entries added so far. Each entry's zlib stream
 * is cut or padded to its stored size and enciphered as a reader deciphers it. It then goes into a
 * data area behind the header, at its own offset or right after the entry before it. Table records
 * are built in the same pass: version-2 records are packed by packV2Table, and version-1 records
 * get an encoded name field and a fixed tail. Only when every check passes is the finished image
 * swapped into `out`.
 */
#include "archive/ArchiveBuilder.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "archive/ArchiveFile.h"
#include "archive/ArchiveFormat.h"
#include "archive/ArchiveKey.h"
#include "archive/EntryCodec.h"

namespace {

namespace F = ArchiveFormat;

// Without an override both sizes are the stream's length, so a larger stored size pads with the
// fill byte and a smaller one cuts the stream.
uint32_t packedSizeOf(const ArchiveBuilder::Entry& e) {
  return e.packedSizeOverride.value_or(static_cast<uint32_t>(e.packed.size()));
}

uint32_t storedSizeOf(const ArchiveBuilder::Entry& e) {
  return e.storedSizeOverride.value_or(static_cast<uint32_t>(e.packed.size()));
}

// The bytes written to the data area: the packed stream cut or padded to the
// stored size, then enciphered over the whole stored length, the way a
// reader deciphers it.
std::vector<uint8_t> storedBytes(const ArchiveBuilder::Entry& e, bool versionOne, uint8_t fill) {
  std::vector<uint8_t> bytes(e.packed);
  bytes.resize(storedSizeOf(e), fill);
  const uint32_t length = static_cast<uint32_t>(bytes.size());
  bool mixed, head;
  // In version 1 the name decides and the entry is always enciphered; otherwise the mixed bit wins
  // over the head bit, and with neither the bytes stay plain.
  if (versionOne) {
    head = ArchiveFile::isHeadCipherName(e.name.c_str());
    mixed = !head;
  } else {
    mixed = (e.flags & F::kFlagMixed) != 0;
    head = !mixed && (e.flags & F::kFlagHead) != 0;
  }
  // The digit count comes from the packed size, as the reader's decodeMixed takes it, so a packed
  // size override changes the cipher too.
  if (mixed)
    EntryCodec::encodeMixed(bytes.data(), length, bytes.data(), EntryCodec::digitsOf(packedSizeOf(e)));
  else if (head)
    EntryCodec::encodeHead(bytes.data(), length, bytes.data());
  return bytes;
}

// The table fields of `e` with its data at `offset`.
F::RecordTail tailOf(const ArchiveBuilder::Entry& e, uint32_t offset) {
  return {packedSizeOf(e), storedSizeOf(e), e.realSize, e.flags, offset};
}

}  // namespace

ArchiveBuilder::Entry ArchiveBuilder::deflated(const std::string& name, const std::vector<uint8_t>& content,
                                               uint8_t flags) {
  Entry e;
  e.name = name;
  e.flags = flags;
  e.realSize = static_cast<uint32_t>(content.size());
  // When compress fails, the entry keeps an empty stream.
  uLongf length = ::compressBound(static_cast<uLong>(content.size()));
  e.packed.resize(length);
  if (::compress(e.packed.data(), &length, content.data(), static_cast<uLong>(content.size())) != Z_OK) length = 0;
  e.packed.resize(length);
  return e;
}

ArchiveBuilder::Entry ArchiveBuilder::deflated(const std::string& name, const std::string& content, uint8_t flags) {
  return deflated(name, std::vector<uint8_t>(content.begin(), content.end()), flags);
}

std::vector<uint8_t> ArchiveBuilder::tableRecords() const {
  std::vector<uint8_t> records;
  uint32_t cursor = 0;
  for (const Entry& e : entries_) {
    // The cursor follows the previous entry's end, not the furthest byte: an entry at offset 100
    // storing 10 bytes puts the next unplaced entry at 110.
    uint32_t offset = e.dataOffset.value_or(cursor);
    F::appendV2Record(records, e.name, tailOf(e, offset));
    cursor = offset + storedSizeOf(e);
  }
  return records;
}

bool ArchiveBuilder::build(std::vector<uint8_t>& out) const {
  const bool versionOne = (version_ & F::kVersionFamilyMask) == F::kVersion1Family;
  // Names are checked before anything is laid out, so a bad name leaves `out` untouched.
  for (const Entry& e : entries_)
    if (e.name.size() > ArchiveKey::kMaxNameLength || e.name.find('\0') != std::string::npos) return false;

  // Data area, positions relative to the end of the header.
  std::vector<uint8_t> data;
  std::vector<uint8_t> records;
  uint64_t cursor = 0;
  for (const Entry& e : entries_) {
    std::vector<uint8_t> bytes = storedBytes(e, versionOne, fill_);
    uint64_t offset = e.dataOffset.value_or(static_cast<uint32_t>(cursor));
    uint64_t end = offset + bytes.size();
    if (end + F::kHeaderSize > 0xFFFFFFFFu) return false;
    // Gaps get the fill byte; an entry placed over earlier data overwrites it.
    if (data.size() < end) data.resize(end, fill_);
    std::copy(bytes.begin(), bytes.end(), data.begin() + static_cast<ptrdiff_t>(offset));
    cursor = end;

    const F::RecordTail tail = tailOf(e, static_cast<uint32_t>(offset));
    if (!versionOne) {
      F::appendV2Record(records, e.name, tail);
      continue;
    }
    std::vector<uint8_t> field;
    // Version 0x100 stores the name with its terminating zero, nibble-swapped in place.
    if (version_ == F::kVersion100) {
      field.assign(e.name.begin(), e.name.end());
      field.push_back(0);
      EntryCodec::swapNibbles(field.data(), field.data(), static_cast<int>(field.size()));
    } else {
      std::vector<uint8_t> plain(e.name.begin(), e.name.end());
      // A 5-byte name grows to 8 bytes and an 8-byte name to 16, a whole number of 8-byte blocks
      // as the reader requires.
      plain.resize((plain.size() / 8 + 1) * 8, 0);  // at least one zero byte
      field.assign(F::kV1NameSkipHead, 0);
      field.resize(F::kV1NameSkipHead + plain.size());
      EntryCodec::encodeName(plain.data(), static_cast<uint32_t>(plain.size()), field.data() + F::kV1NameSkipHead);
      field.resize(field.size() + F::kV1NameSkipTail, 0);
    }
    // Each version-1 record is a 32-bit field length, the field, then the fixed tail.
    appendFixed32(records, static_cast<uint32_t>(field.size()));
    records.insert(records.end(), field.begin(), field.end());
    records.resize(records.size() + F::kRecordTail);
    F::encodeV1RecordTail(tail, records.data() + records.size() - F::kRecordTail);
  }

  std::vector<uint8_t> table;
  if (versionOne) {
    table = std::move(records);
  } else if (!F::packV2Table(records, table)) {
    return false;
  }

  // A version-1 table runs to the end of the file, so it always comes last.
  uint64_t tableOffset = data.size();
  // A version-2 table placed inside the data area overwrites those bytes, since it is copied after
  // them.
  if (!versionOne && tableOffset_) tableOffset = *tableOffset_;
  uint64_t end = std::max<uint64_t>(data.size(), tableOffset + table.size());
  // The minimum counts the header too: a minimum of 100 with the 46-byte header makes the body at
  // least 54.
  if (!versionOne) end = std::max<uint64_t>(end, minimumSize_ > F::kHeaderSize ? minimumSize_ - F::kHeaderSize : 0);
  if (end + F::kHeaderSize > 0xFFFFFFFFu) return false;

  std::vector<uint8_t> image(F::kHeaderSize + end, fill_);
  F::Header header;
  header.tableOffset = static_cast<uint32_t>(tableOffset);
  header.countSeed = countSeed_;
  header.entryCount = entryCount_.value_or(static_cast<uint32_t>(entries_.size()));
  header.version = version_;
  F::encodeHeader(header, image.data());
  std::copy(data.begin(), data.end(), image.begin() + F::kHeaderSize);
  std::copy(table.begin(), table.end(), image.begin() + F::kHeaderSize + static_cast<ptrdiff_t>(tableOffset));
  // Swapping at the end keeps `out` unchanged on every failure return above.
  out.swap(image);
  return true;
}
