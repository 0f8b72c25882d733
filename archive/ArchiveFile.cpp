#include "archive/ArchiveFile.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "archive/ArchiveFormat.h"
#include "archive/ArchiveSource.h"
#include "archive/EntryCodec.h"
#include "platform/TraceHook.h"

namespace {

using F = ArchiveFormat;

// Smallest record of each table layout, used to bound the entry count by
// what the table can hold before anything is allocated from it.
constexpr uint32_t kMinV2Record = 1 + F::kRecordTail;
constexpr uint32_t kMinV1Record = 4 + 1 + F::kRecordTail;

// zlib never inflates more than 1032 bytes per compressed byte; anything
// announcing more is not a table this reader will allocate for.
constexpr uint64_t kMaxInflateRatio = 1032;

bool equalsIgnoringCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 0x20);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 0x20);
    if (x != y) return false;
  }
  return *a == *b;
}

}  // namespace

ArchiveFile::ArchiveFile() { close(); }

ArchiveFile::~ArchiveFile() = default;

void ArchiveFile::close() {
  version_ = 0;
  entryCount_ = 0;
  tablePosition_ = 0;
  tableExtent_ = 0;
  entries_.clear();
  scratch_.clear();
  source_ = nullptr;
}

bool ArchiveFile::isHeadCipherName(const char* name) {
  if (name == nullptr) return false;
  const char* dot = std::strrchr(name, '.');
  if (dot == nullptr) return false;
  for (const char* ext : {".gnd", ".gat", ".act", ".str"})
    if (equalsIgnoringCase(dot, ext)) return true;
  return false;
}

bool ArchiveFile::open(ArchiveSource* source) {
  if (source == nullptr) return false;
  source_ = source;
  const uint8_t* header = source->read(0, F::kHeaderSize);
  if (header == nullptr) return false;
  if (std::memcmp(header, F::kMagic, F::kMagicSize) != 0) return false;
  const uint32_t tableOffset = F::get32(header + F::kTableOffsetField);
  const uint32_t seed = F::get32(header + F::kCountSeedField);
  const uint32_t countField = F::get32(header + F::kCountField);
  const uint32_t version = F::get32(header + F::kVersionField);

  // Everything below either succeeds or leaves the archive closed.
  entries_.clear();
  scratch_.clear();
  version_ = version;
  entryCount_ = countField - seed - F::kCountBias;
  tableExtent_ = 0;
  if (tableOffset > 0xFFFFFFFFu - F::kHeaderSize) {
    close();
    return false;
  }
  tablePosition_ = tableOffset + F::kHeaderSize;

  bool ok = false;
  switch (version & F::kVersionFamilyMask) {
    case F::kVersion1Family: ok = readTableV1(); break;
    case F::kVersion2Family: ok = readTableV2(); break;
    default: TraceHook("archive: unknown version 0x%x", version); break;
  }
  if (!ok) {
    close();
    return false;
  }
  source_ = source;
  return true;
}

bool ArchiveFile::readTableV2() {
  const uint8_t* head = source_->read(tablePosition_, F::kV2TableHead);
  if (head == nullptr) {
    TraceHook("archive: table head outside the source");
    return false;
  }
  const uint32_t packed = F::get32(head);
  const uint32_t unpacked = F::get32(head + 4);
  if (packed > 0xFFFFFFFFu - F::kV2TableHead) return false;
  tableExtent_ = packed + F::kV2TableHead;
  if (static_cast<uint64_t>(unpacked) > static_cast<uint64_t>(packed) * kMaxInflateRatio + 64) {
    TraceHook("archive: table claims %u bytes from %u", unpacked, packed);
    return false;
  }
  if (entryCount_ > unpacked / kMinV2Record) {
    TraceHook("archive: %u entries cannot fit a table of %u bytes", entryCount_, unpacked);
    return false;
  }
  if (tablePosition_ > 0xFFFFFFFFu - F::kV2TableHead) return false;
  const uint8_t* stream = source_->read(tablePosition_ + F::kV2TableHead, packed);
  if (stream == nullptr) {
    TraceHook("archive: table outside the source");
    return false;
  }
  // Only the bytes that inflation produces are ever parsed, so the buffer
  // needs no zero fill.
  const size_t capacity = static_cast<size_t>(unpacked) + 8;
  std::unique_ptr<uint8_t[]> records(new uint8_t[capacity]);
  uLongf produced = static_cast<uLongf>(capacity);
  int rc = ::uncompress(records.get(), &produced, stream, packed);
  if (rc != Z_OK) {
    TraceHook("archive: table does not inflate (zlib %d)", rc);
    return false;
  }

  // First pass: find every record and hash its lower-cased name; the
  // records are then sorted as small (hash, name, index) items and the
  // entry list is written once, already in key order.
  struct Pending {
    uint32_t hash;
    uint32_t nameLength;
    uint32_t index;
    const uint8_t* record;
  };
  std::vector<Pending> pending;
  pending.reserve(entryCount_);
  const uint8_t* p = records.get();
  const uint8_t* end = records.get() + produced;
  uint32_t largest = 0;
  for (uint32_t i = 0; i < entryCount_; ++i) {
    uint32_t hash = ArchiveKey::kEmptyHash;
    const uint8_t* q = p;
    for (; q < end && *q != 0; ++q) {
      uint8_t c = *q;
      if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c + 0x20);
      hash = hash * 33u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(c)));
    }
    if (q == end || static_cast<size_t>(end - q) < 1 + F::kRecordTail) {
      TraceHook("archive: table ends inside record %u", i);
      return false;
    }
    const uint32_t nameLength = static_cast<uint32_t>(q - p);
    if (nameLength > ArchiveKey::kMaxNameLength) {
      TraceHook("archive: name of record %u is longer than a key holds", i);
      return false;
    }
    pending.push_back({hash, nameLength, i, p});
    largest = std::max(largest, F::get32(q + 1 + 4));
    p = q + 1 + F::kRecordTail;
  }
  std::sort(pending.begin(), pending.end(), [](const Pending& a, const Pending& b) {
    if (a.hash != b.hash) return a.hash < b.hash;
    const uint32_t n = std::min(a.nameLength, b.nameLength);
    for (uint32_t k = 0; k < n; ++k) {
      uint8_t x = a.record[k], y = b.record[k];
      if (x >= 'A' && x <= 'Z') x = static_cast<uint8_t>(x + 0x20);
      if (y >= 'A' && y <= 'Z') y = static_cast<uint8_t>(y + 0x20);
      if (x != y) return x < y;
    }
    if (a.nameLength != b.nameLength) return a.nameLength < b.nameLength;
    return a.index < b.index;  // equal keys keep their file order
  });
  entries_.reserve(entryCount_);
  // Records are visited in key order, which is random in memory: fetch a few
  // ahead so the copy does not wait on each one.
  constexpr size_t kAhead = 8;
  for (size_t i = 0; i < pending.size(); ++i) {
    if (i + kAhead < pending.size()) {
      __builtin_prefetch(pending[i + kAhead].record);
      __builtin_prefetch(pending[i + kAhead].record + 63);
    }
    const Pending& item = pending[i];
    ArchiveEntry& e = entries_.emplace_back();
    for (uint32_t k = 0; k < item.nameLength; ++k) {
      char c = static_cast<char>(item.record[k]);
      e.key.name[k] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 0x20) : c;
    }
    e.key.name[item.nameLength] = '\0';
    e.key.length = item.nameLength;
    e.key.hash = item.hash;
    const uint8_t* tail = item.record + item.nameLength + 1;
    e.packedSize = F::get32(tail);
    e.storedSize = F::get32(tail + 4);
    e.realSize = F::get32(tail + 8);
    e.flags = tail[12];
    e.dataOffset = F::get32(tail + 13);
  }
  // Entries larger than the source cannot be read anyway.
  scratch_.resize(std::min(largest, source_->size()));
  return true;
}

bool ArchiveFile::readTableV1() {
  if (tablePosition_ > source_->size()) {
    TraceHook("archive: table position past the end");
    return false;
  }
  tableExtent_ = source_->size() - tablePosition_;
  if (entryCount_ > tableExtent_ / kMinV1Record) {
    TraceHook("archive: %u entries cannot fit a table of %u bytes", entryCount_, tableExtent_);
    return false;
  }
  if (entryCount_ == 0) return true;
  if (version_ > F::kVersion103 || version_ < F::kVersion100) {
    TraceHook("archive: unknown version 0x%x", version_);
    return false;
  }
  const uint8_t* table = source_->read(tablePosition_, tableExtent_);
  if (table == nullptr) return false;
  // The source's read buffer may be reused; keep our own copy while parsing.
  std::vector<uint8_t> bytes(table, table + tableExtent_);
  std::vector<uint8_t> work;
  entries_.reserve(entryCount_);
  size_t at = 0;
  const size_t extent = bytes.size();
  uint32_t largest = 0;
  for (uint32_t i = 0; i < entryCount_; ++i) {
    if (extent - at < 4) return false;
    const uint32_t fieldLength = F::get32(&bytes[at]);
    at += 4;
    if (fieldLength > extent - at || extent - at - fieldLength < F::kRecordTail) {
      TraceHook("archive: record %u runs past the table", i);
      return false;
    }
    const uint8_t* field = &bytes[at];
    std::string_view name;
    if (version_ == F::kVersion100) {
      work.resize(fieldLength);
      EntryCodec::swapNibbles(work.data(), field, static_cast<int>(fieldLength));
    } else {
      const uint32_t skip = F::kV1NameSkipHead + F::kV1NameSkipTail;
      if (fieldLength < skip || (fieldLength - skip) % 8 != 0) {
        TraceHook("archive: enciphered name field of %u bytes", fieldLength);
        return false;
      }
      work.resize(fieldLength - skip);
      EntryCodec::decodeName(field + F::kV1NameSkipHead, fieldLength - skip, work.data());
    }
    // An empty name field has no end either (and memchr must not see its
    // null data pointer).
    const void* zero = work.empty() ? nullptr : std::memchr(work.data(), 0, work.size());
    if (zero == nullptr) {
      TraceHook("archive: name of record %u has no end", i);
      return false;
    }
    name = std::string_view(reinterpret_cast<const char*>(work.data()),
                            static_cast<size_t>(static_cast<const uint8_t*>(zero) - work.data()));
    ArchiveEntry& e = entries_.emplace_back();
    if (!e.key.setName(name)) {
      TraceHook("archive: name of record %u is longer than a key holds", i);
      return false;
    }
    at += fieldLength;
    const uint8_t* tail = &bytes[at];
    e.realSize = F::get32(tail + 8);
    e.packedSize = F::get32(tail) - e.realSize - F::kPackedSizeBias;
    e.storedSize = F::get32(tail + 4) - F::kStoredSizeBias;
    // Every version-1 entry is enciphered, whatever its stored flags say;
    // the extension test sees the name as decoded, before lower-casing.
    e.flags = static_cast<uint8_t>(tail[12] | (isHeadCipherName(reinterpret_cast<const char*>(work.data()))
                                                   ? F::kFlagHead
                                                   : F::kFlagMixed));
    e.dataOffset = F::get32(tail + 13);
    largest = std::max(largest, e.storedSize);
    at += F::kRecordTail;
  }
  sortEntries();
  scratch_.resize(std::min(largest, source_->size()));
  return true;
}

void ArchiveFile::sortEntries() {
  const size_t n = entries_.size();
  if (n < 2) return;
  // Sort small (hash, index) pairs instead of moving whole entries; the index
  // in the low half keeps equal hashes in file order, then runs of equal
  // hashes are ordered by name.
  std::vector<uint64_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = static_cast<uint64_t>(entries_[i].key.hash) << 32 | i;
  std::sort(order.begin(), order.end());
  for (size_t i = 0; i < n;) {
    size_t j = i + 1;
    while (j < n && (order[j] >> 32) == (order[i] >> 32)) ++j;
    if (j - i > 1) {
      std::stable_sort(order.begin() + static_cast<ptrdiff_t>(i), order.begin() + static_cast<ptrdiff_t>(j),
                       [this](uint64_t a, uint64_t b) {
                         return entries_[static_cast<uint32_t>(a)].key.view() <
                                entries_[static_cast<uint32_t>(b)].key.view();
                       });
    }
    i = j;
  }
  std::vector<ArchiveEntry> sorted;
  sorted.reserve(n);
  for (uint64_t o : order) sorted.push_back(entries_[static_cast<uint32_t>(o)]);
  entries_.swap(sorted);
}

size_t ArchiveFile::lowerBound(const ArchiveKey& key) const {
  size_t first = 0;
  size_t count = entries_.size();
  while (count > 0) {
    size_t half = count / 2;
    if (entries_[first + half].key < key) {
      first += half + 1;
      count -= half + 1;
    } else {
      count = half;
    }
  }
  return first;
}

bool ArchiveFile::findEntry(const ArchiveKey& key, ArchiveEntry* out) const {
  size_t at = lowerBound(key);
  if (at >= entries_.size() || entries_[at].key != key) return false;
  if (out != nullptr) *out = entries_[at];
  return true;
}

bool ArchiveFile::readEntry(ArchiveEntry& entry, std::vector<uint8_t>& out) {
  if (source_ == nullptr) return false;
  if (entry.packedSize > entry.storedSize) {
    TraceHook("archive: %s packs %u bytes into %u stored", entry.key.name, entry.packedSize, entry.storedSize);
    return false;
  }
  if (entry.dataOffset > 0xFFFFFFFFu - F::kHeaderSize) return false;
  const uint8_t* stored = source_->read(entry.dataOffset + F::kHeaderSize, entry.storedSize);
  if (stored == nullptr) {
    TraceHook("archive: %s lies outside the source", entry.key.name);
    return false;
  }
  const uint8_t* result = stored;
  if ((entry.flags & (F::kFlagMixed | F::kFlagHead)) != 0) {
    // The stored bytes fit the source, so this never grows past its size.
    if (scratch_.size() < entry.storedSize) scratch_.resize(entry.storedSize);
    if (entry.flags & F::kFlagMixed)
      EntryCodec::decodeMixed(stored, entry.storedSize, scratch_.data(), EntryCodec::digitsOf(entry.packedSize));
    else
      EntryCodec::decodeHead(stored, entry.storedSize, scratch_.data());
    result = scratch_.data();
  }
  out.assign(result, result + entry.packedSize);
  entry.storedSize = entry.packedSize;
  entry.dataOffset = 0;
  entry.flags &= F::kFlagKept;
  return true;
}
