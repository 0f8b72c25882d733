#include "archive/ArchiveFile.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "archive/ArchiveFormat.h"
#include "archive/ArchiveSource.h"
#include "archive/EntryCodec.h"
#include "archive/TableInflation.h"
#include "platform/TraceHook.h"

namespace {

namespace F = ArchiveFormat;

// Smallest record of each table layout, used to bound the entry count by
// what the table can hold before anything is allocated from it.
constexpr uint32_t kMinV2Record = 1 + F::kRecordTail;
constexpr uint32_t kMinV1Record = 4 + 1 + F::kRecordTail;

// zlib never inflates more than 1032 bytes per compressed byte; anything
// announcing more is not a table this reader will allocate for.
constexpr uint64_t kMaxInflateRatio = 1032;

// Where a version-2 record lies in the inflated table.
struct RecordSpan {
  uint32_t offset;
  uint32_t nameLength;
};

uint8_t lowerAscii(uint8_t c) { return static_cast<uint8_t>(static_cast<unsigned>(c - 'A') < 26u ? c + 0x20 : c); }

// The key hash of the `length` bytes at `name` as a key lower-cases them
// (ASCII letters only): h = h * 33 + c from 5381, each byte taken as a signed
// 8-bit value. The name itself is not changed. Four bytes per step keep the
// multiply chain short: h * 33^4 + c0 * 33^3 + c1 * 33^2 + c2 * 33 + c3 is
// the same sum.
uint32_t hashLowered(const uint8_t* name, size_t length) {
  const auto byte = [](uint8_t c) {
    return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(lowerAscii(c))));
  };
  uint32_t h = ArchiveKey::kEmptyHash;
  size_t k = 0;
  for (; k + 4 <= length; k += 4)
    h = h * (33u * 33u * 33u * 33u) + byte(name[k]) * (33u * 33u * 33u) + byte(name[k + 1]) * (33u * 33u) +
        byte(name[k + 2]) * 33u + byte(name[k + 3]);
  for (; k < length; ++k) h = h * 33u + byte(name[k]);
  return h;
}

// Whether `a` comes before `b` once both are lower-cased as keys are:
// unsigned bytes, a proper prefix first.
bool lessLowered(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const uint8_t x = lowerAscii(static_cast<uint8_t>(a[i]));
    const uint8_t y = lowerAscii(static_cast<uint8_t>(b[i]));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

// Sorts keys of (hash << 32 | position) by their hash, stably: three
// counting passes of 11 bits over the upper half. The positions start
// ascending, so equal hashes stay in file order.
void sortKeys(std::vector<uint64_t>& keys) {
  if (keys.size() < 2) return;
  constexpr unsigned kBits = 11;
  constexpr unsigned kPasses = 3;
  constexpr size_t kBuckets = size_t{1} << kBits;
  // One read of the keys counts for every pass.
  std::vector<uint32_t> counts(kPasses * kBuckets);
  for (uint64_t key : keys)
    for (unsigned pass = 0; pass < kPasses; ++pass)
      ++counts[pass * kBuckets + ((key >> (32 + pass * kBits)) & (kBuckets - 1))];
  std::vector<uint64_t> other(keys.size());
  for (unsigned pass = 0; pass < kPasses; ++pass) {
    uint32_t* count = counts.data() + pass * kBuckets;
    uint32_t sum = 0;
    for (size_t b = 0; b < kBuckets; ++b) {
      const uint32_t here = count[b];
      count[b] = sum;
      sum += here;
    }
    const unsigned shift = 32 + pass * kBits;
    for (uint64_t key : keys) other[count[(key >> shift) & (kBuckets - 1)]++] = key;
    keys.swap(other);
  }
}

// Puts sort keys of (hash << 32 | position), positions ascending, into key
// order: by hash, stably, then runs of equal hashes (rare) by name, stably
// again, so equal names keep their file order. `less(a, b)` orders the
// names of two keys' records as keys order them.
template <typename Less>
void orderByKey(std::vector<uint64_t>& keys, const Less& less) {
  sortKeys(keys);
  for (size_t i = 0; i < keys.size();) {
    size_t j = i + 1;
    while (j < keys.size() && (keys[j] >> 32) == (keys[i] >> 32)) ++j;
    if (j - i > 1)
      std::stable_sort(keys.begin() + static_cast<ptrdiff_t>(i), keys.begin() + static_cast<ptrdiff_t>(j), less);
    i = j;
  }
}

// Parses an inflated version-2 table a slice at a time, each slice while it
// is still in the cache: every complete record's name is hashed as its key
// would be, and the record becomes a sort key, the hash above and the
// record's position in the table below. The table's bytes are not changed,
// so each name stays as stored, and a record is found again from its sort
// key alone: one place in memory per record when the records are visited in
// key order, which is random in memory.
class V2SliceParser {
 public:
  V2SliceParser(const uint8_t* base, uint32_t entryCount) : base_(base), next_(base), entryCount_(entryCount) {
    keys_.reserve(entryCount);
  }

  // Parses the records that lie complete before `end`, the end of the bytes
  // inflated so far; a record cut by `end` waits for the next slice unless
  // `ended` says that none comes. False on a damaged record.
  [[nodiscard]] bool parse(const uint8_t* end, bool ended) {
    for (; parsed_ < entryCount_; ++parsed_) {
      F::V2Record record;
      const F::RecordStatus status = F::decodeV2Record(next_, static_cast<size_t>(end - next_), &record);
      if (status == F::RecordStatus::kNameTooLong) {
        TraceHook("archive: name of record %u is longer than a key holds", parsed_);
        return false;
      }
      if (status == F::RecordStatus::kCutShort) {
        if (!ended) return true;  // the rest of this record comes with the next slice
        TraceHook("archive: table ends inside record %u", parsed_);
        return false;
      }
      const size_t position = static_cast<size_t>(next_ - base_);
      if (position > 0xFFFFFFFFu) {
        TraceHook("archive: record %u lies past 4 GiB of table", parsed_);
        return false;
      }
      const uint32_t hash = hashLowered(next_, record.name.size());
      keys_.push_back(static_cast<uint64_t>(hash) << 32 | position);
      largest_ = std::max(largest_, record.tail.storedSize);
      next_ += record.size();
    }
    return true;
  }

  // Appends every parsed record to `entries`, in key order, and its name as
  // stored to `storedNames` (when not null) with where it begins to
  // `storedAt`. Call once, after the last slice.
  void appendEntriesInKeyOrder(std::vector<ArchiveEntry>& entries, std::string* storedNames,
                               std::vector<uint32_t>& storedAt) {
    order();
    // The entry list is written once, front to back.
    entries.reserve(entries.size() + keys_.size());
    if (storedNames != nullptr) storedAt.reserve(storedAt.size() + keys_.size());
    for (size_t i = 0; i < keys_.size(); ++i) {
      prefetch(i);
      const uint8_t* record = base_ + static_cast<uint32_t>(keys_[i]);
      const size_t nameLength = std::strlen(reinterpret_cast<const char*>(record));
      if (storedNames != nullptr) {
        storedAt.push_back(static_cast<uint32_t>(storedNames->size()));
        storedNames->append(reinterpret_cast<const char*>(record), nameLength);
      }
      ArchiveEntry& e = entries.emplace_back();
      for (size_t k = 0; k < nameLength; ++k) e.key.name[k] = static_cast<char>(lowerAscii(record[k]));
      e.key.name[nameLength] = '\0';
      e.key.length = static_cast<uint32_t>(nameLength);
      e.key.hash = static_cast<uint32_t>(keys_[i] >> 32);
      const F::RecordTail tail = F::decodeRecordTail(record + nameLength + 1);
      e.packedSize = tail.packedSize;
      e.storedSize = tail.storedSize;
      e.realSize = tail.realSize;
      e.flags = tail.flags;
      e.dataOffset = tail.dataOffset;
    }
  }

  // Hands every parsed record, in key order, to `visit` with its stored
  // name. Call once, after the last slice.
  void visitInKeyOrder(const ArchiveFile::RecordVisitor& visit) {
    order();
    ArchiveEntry fields;
    for (size_t i = 0; i < keys_.size(); ++i) {
      prefetch(i);
      const char* record = reinterpret_cast<const char*>(base_) + static_cast<uint32_t>(keys_[i]);
      const size_t nameLength = std::strlen(record);
      const F::RecordTail tail = F::decodeRecordTail(reinterpret_cast<const uint8_t*>(record) + nameLength + 1);
      fields.packedSize = tail.packedSize;
      fields.storedSize = tail.storedSize;
      fields.realSize = tail.realSize;
      fields.flags = tail.flags;
      fields.dataOffset = tail.dataOffset;
      visit(std::string_view(record, nameLength), fields);
    }
  }

  // The largest stored size among the parsed records.
  uint32_t largestStoredSize() const { return largest_; }

 private:
  std::string_view nameAt(uint64_t key) const {
    return std::string_view(reinterpret_cast<const char*>(base_) + static_cast<uint32_t>(key));
  }

  void order() {
    orderByKey(keys_, [this](uint64_t a, uint64_t b) { return lessLowered(nameAt(a), nameAt(b)); });
  }

  // Key order is random in memory: fetch the record some keys ahead (a
  // record spans at most a few cache lines, and most fit in two) so that
  // reading it does not wait on the memory.
  void prefetch(size_t i) const {
    constexpr size_t kAhead = 16;
    if (i + kAhead >= keys_.size()) return;
    const uint8_t* ahead = base_ + static_cast<uint32_t>(keys_[i + kAhead]);
    __builtin_prefetch(ahead);
    __builtin_prefetch(ahead + 63);
  }

  const uint8_t* const base_;
  const uint8_t* next_;  // the first byte not yet parsed
  const uint32_t entryCount_;
  uint32_t parsed_ = 0;
  uint32_t largest_ = 0;
  std::vector<uint64_t> keys_;
};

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
  storedNames_.clear();
  storedNameAt_.clear();
}

std::string_view ArchiveFile::storedName(size_t index) const {
  if (index >= entries_.size()) return {};
  const ArchiveKey& key = entries_[index].key;
  if (storedNameAt_.size() != entries_.size()) return key.view();
  return std::string_view(storedNames_).substr(storedNameAt_[index], key.length);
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
  const std::optional<F::Header> header = F::decodeHeader(source->read(0, F::kHeaderSize), F::kHeaderSize);
  if (!header) return false;
  const uint32_t tableOffset = header->tableOffset;
  const uint32_t version = header->version;

  // Everything below either succeeds or leaves the archive closed.
  entries_.clear();
  scratch_.clear();
  storedNames_.clear();
  storedNameAt_.clear();
  version_ = version;
  entryCount_ = header->entryCount;
  tableExtent_ = 0;
  if (tableOffset > 0xFFFFFFFFu - F::kHeaderSize) {
    close();
    return false;
  }
  tablePosition_ = tableOffset + F::kHeaderSize;

  bool ok = false;
  switch (version & F::kVersionFamilyMask) {
    case F::kVersion1Family:
      ok = readTableV1();
      break;
    case F::kVersion2Family:
      ok = readTableV2();
      break;
    default:
      TraceHook("archive: unknown version 0x%x", version);
      break;
  }
  if (!ok) {
    close();
    return false;
  }
  source_ = source;
  return true;
}

bool ArchiveFile::list(ArchiveSource* source, const RecordVisitor& visit) {
  const bool keep = keepStoredNames_;
  keepStoredNames_ = true;
  visit_ = &visit;
  const bool opened = open(source);
  visit_ = nullptr;
  keepStoredNames_ = keep;
  if (!opened) return false;
  // A version-1 table was read into the entry list as usual.
  for (size_t i = 0; i < entries_.size(); ++i) visit(storedName(i), entries_[i]);
  entries_.clear();
  storedNames_.clear();
  storedNameAt_.clear();
  return true;
}

bool ArchiveFile::readTableV2() {
  const std::optional<F::TableHead> head =
      F::decodeTableHead(source_->read(tablePosition_, F::kV2TableHead), F::kV2TableHead);
  if (!head) {
    TraceHook("archive: table head outside the source");
    return false;
  }
  const uint32_t packed = head->packedLength;
  const uint32_t unpacked = head->unpackedLength;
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
  uint8_t* const base = records.get();

  // Each slice is parsed as soon as it is inflated. The whole stream must
  // inflate cleanly, records or not behind the last.
  V2SliceParser parser(base, entryCount_);
  TableInflation inflation(stream, packed, base, capacity);
  for (size_t inflated = 0;;) {
    const TableInflation::State state = inflation.next(&inflated);
    if (state == TableInflation::State::kFailed) {
      TraceHook("archive: table does not inflate (zlib %d)", inflation.zlibCode());
      return false;
    }
    const bool ended = state == TableInflation::State::kEnded;
    if (!parser.parse(base + inflated, ended)) return false;
    if (ended) break;
  }
  if (visit_ != nullptr)
    parser.visitInKeyOrder(*visit_);
  else
    parser.appendEntriesInKeyOrder(entries_, keepStoredNames_ ? &storedNames_ : nullptr, storedNameAt_);
  // Entries larger than the source cannot be read anyway.
  scratch_.resize(std::min(parser.largestStoredSize(), source_->size()));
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
    const uint32_t fieldLength = decodeFixed32(&bytes[at]);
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
    if (keepStoredNames_) {
      storedNameAt_.push_back(static_cast<uint32_t>(storedNames_.size()));
      storedNames_.append(name);
    }
    ArchiveEntry& e = entries_.emplace_back();
    if (!e.key.setName(name)) {
      TraceHook("archive: name of record %u is longer than a key holds", i);
      return false;
    }
    at += fieldLength;
    const F::RecordTail tail = F::decodeV1RecordTail(&bytes[at]);
    e.realSize = tail.realSize;
    e.packedSize = tail.packedSize;
    e.storedSize = tail.storedSize;
    // Every version-1 entry is enciphered, whatever its stored flags say;
    // the extension test sees the name as decoded, before lower-casing.
    e.flags = static_cast<uint8_t>(
        tail.flags | (isHeadCipherName(reinterpret_cast<const char*>(work.data())) ? F::kFlagHead : F::kFlagMixed));
    e.dataOffset = tail.dataOffset;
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
  // Small sort keys are ordered instead of whole entries.
  std::vector<uint64_t> keys(n);
  for (size_t i = 0; i < n; ++i) keys[i] = static_cast<uint64_t>(entries_[i].key.hash) << 32 | i;
  orderByKey(keys, [this](uint64_t a, uint64_t b) {
    return entries_[static_cast<uint32_t>(a)].key.view() < entries_[static_cast<uint32_t>(b)].key.view();
  });
  std::vector<ArchiveEntry> sorted;
  sorted.reserve(n);
  for (uint64_t key : keys) sorted.push_back(entries_[static_cast<uint32_t>(key)]);
  entries_.swap(sorted);
  // Stored names follow their entries; a list that no longer matches them
  // drops them.
  if (storedNameAt_.size() == n) {
    std::vector<uint32_t> at;
    at.reserve(n);
    for (uint64_t key : keys) at.push_back(storedNameAt_[static_cast<uint32_t>(key)]);
    storedNameAt_.swap(at);
  } else {
    storedNameAt_.clear();
  }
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
