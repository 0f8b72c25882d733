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

// Lower-cases (ASCII letters only) the `length` bytes at `name` in place and
// returns their key hash: h = h * 33 + c from 5381, each byte taken as a
// signed 8-bit value. Four bytes per step keep the multiply chain short:
// h * 33^4 + c0 * 33^3 + c1 * 33^2 + c2 * 33 + c3 is the same sum.
uint32_t lowerAndHash(uint8_t* name, size_t length) {
  for (size_t k = 0; k < length; ++k) {
    const uint8_t c = name[k];
    name[k] = static_cast<uint8_t>(static_cast<unsigned>(c - 'A') < 26u ? c + 0x20 : c);
  }
  const auto byte = [](uint8_t c) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(c))); };
  uint32_t h = ArchiveKey::kEmptyHash;
  size_t k = 0;
  for (; k + 4 <= length; k += 4)
    h = h * (33u * 33u * 33u * 33u) + byte(name[k]) * (33u * 33u * 33u) + byte(name[k + 1]) * (33u * 33u) +
        byte(name[k + 2]) * 33u + byte(name[k + 3]);
  for (; k < length; ++k) h = h * 33u + byte(name[k]);
  return h;
}

// Sorts keys of (hash << 32 | record number) by their hash, stably: three
// counting passes of 11 bits over the upper half. The record numbers start
// ascending, so equal hashes stay in file order.
void sortKeys(std::vector<uint64_t>& keys) {
  if (keys.size() < 2) return;
  constexpr unsigned kBits = 11;
  constexpr size_t kBuckets = size_t{1} << kBits;
  std::vector<uint64_t> other(keys.size());
  std::vector<uint32_t> count(kBuckets);
  for (unsigned shift = 32; shift < 64; shift += kBits) {
    std::fill(count.begin(), count.end(), 0u);
    for (uint64_t key : keys) ++count[(key >> shift) & (kBuckets - 1)];
    uint32_t sum = 0;
    for (uint32_t& c : count) {
      const uint32_t here = c;
      c = sum;
      sum += here;
    }
    for (uint64_t key : keys) other[count[(key >> shift) & (kBuckets - 1)]++] = key;
    keys.swap(other);
  }
}

// Puts sort keys of (hash << 32 | record number), record numbers ascending,
// into key order: by hash, stably, then runs of equal hashes (rare) by name,
// stably again, so equal names keep their record order. `nameOf(key)` gives
// the lower-cased name of the key's record.
template <typename NameOf>
void orderByKey(std::vector<uint64_t>& keys, const NameOf& nameOf) {
  sortKeys(keys);
  for (size_t i = 0; i < keys.size();) {
    size_t j = i + 1;
    while (j < keys.size() && (keys[j] >> 32) == (keys[i] >> 32)) ++j;
    if (j - i > 1)
      std::stable_sort(keys.begin() + static_cast<ptrdiff_t>(i), keys.begin() + static_cast<ptrdiff_t>(j),
                       [&](uint64_t a, uint64_t b) { return nameOf(a) < nameOf(b); });
    i = j;
  }
}

// Parses an inflated version-2 table a slice at a time, each slice while it
// is still in the cache: every complete record's name is lower-cased in
// place (the buffer is the reader's) and hashed, and the record becomes a
// sort key, hash above and record number below.
class V2SliceParser {
 public:
  // With `storedNames`, each name is appended there as stored, before it is
  // lower-cased.
  V2SliceParser(uint8_t* base, uint32_t entryCount, std::string* storedNames)
      : base_(base),
        next_(base),
        entryCount_(entryCount),
        keys_(entryCount),
        spans_(entryCount),
        storedNames_(storedNames) {
    if (storedNames_ != nullptr) storedAt_.resize(entryCount);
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
      const size_t nameLength = record.name.size();
      if (storedNames_ != nullptr) {
        storedAt_[parsed_] = static_cast<uint32_t>(storedNames_->size());
        storedNames_->append(record.name);
      }
      const uint32_t hash = lowerAndHash(next_, nameLength);
      keys_[parsed_] = static_cast<uint64_t>(hash) << 32 | parsed_;
      spans_[parsed_] = {static_cast<uint32_t>(next_ - base_), static_cast<uint32_t>(nameLength)};
      largest_ = std::max(largest_, record.tail.storedSize);
      next_ += record.size();
    }
    return true;
  }

  // Appends every parsed record to `entries`, in key order, and where its
  // stored name begins to `storedAt` (when names are kept). Call once, after
  // the last slice.
  void appendEntriesInKeyOrder(std::vector<ArchiveEntry>& entries, std::vector<uint32_t>& storedAt) {
    orderByKey(keys_, [this](uint64_t key) {
      const RecordSpan& span = spans_[static_cast<uint32_t>(key)];
      return std::string_view(reinterpret_cast<const char*>(base_ + span.offset), span.nameLength);
    });
    // The entry list is written once, front to back. Records are visited in
    // key order, which is random in memory: fetch some ahead so the copy
    // does not wait on each one.
    entries.reserve(entries.size() + keys_.size());
    constexpr size_t kAhead = 16;
    for (size_t i = 0; i < keys_.size(); ++i) {
      if (i + kAhead < keys_.size()) {
        const uint8_t* ahead = base_ + spans_[static_cast<uint32_t>(keys_[i + kAhead])].offset;
        __builtin_prefetch(ahead);
        __builtin_prefetch(ahead + 63);
      }
      const RecordSpan& span = spans_[static_cast<uint32_t>(keys_[i])];
      const uint8_t* record = base_ + span.offset;
      if (storedNames_ != nullptr) storedAt.push_back(storedAt_[static_cast<uint32_t>(keys_[i])]);
      ArchiveEntry& e = entries.emplace_back();
      // The name was lower-cased in place; its zero byte comes along.
      std::memcpy(e.key.name, record, span.nameLength + 1);
      e.key.length = span.nameLength;
      e.key.hash = static_cast<uint32_t>(keys_[i] >> 32);
      const F::RecordTail tail = F::decodeRecordTail(record + span.nameLength + 1);
      e.packedSize = tail.packedSize;
      e.storedSize = tail.storedSize;
      e.realSize = tail.realSize;
      e.flags = tail.flags;
      e.dataOffset = tail.dataOffset;
    }
  }

  // Hands every parsed record, in key order, to `visit` with its stored
  // name (names must have been kept). Call once, after the last slice.
  void visitInKeyOrder(const ArchiveFile::RecordVisitor& visit) {
    orderByKey(keys_, [this](uint64_t key) {
      const RecordSpan& span = spans_[static_cast<uint32_t>(key)];
      return std::string_view(reinterpret_cast<const char*>(base_ + span.offset), span.nameLength);
    });
    const std::string_view names(*storedNames_);
    ArchiveEntry fields;
    // Key order is random in memory: fetch the spans of records far ahead,
    // and the records of nearer ones, whose spans are in the cache by then.
    constexpr size_t kAhead = 16;
    for (size_t i = 0; i < keys_.size(); ++i) {
      if (i + 2 * kAhead < keys_.size()) {
        const uint32_t far = static_cast<uint32_t>(keys_[i + 2 * kAhead]);
        __builtin_prefetch(&spans_[far]);
        __builtin_prefetch(&storedAt_[far]);
      }
      if (i + kAhead < keys_.size()) {
        const uint32_t ahead = static_cast<uint32_t>(keys_[i + kAhead]);
        __builtin_prefetch(base_ + spans_[ahead].offset + spans_[ahead].nameLength);
        __builtin_prefetch(names.data() + storedAt_[ahead]);
      }
      const uint32_t number = static_cast<uint32_t>(keys_[i]);
      const RecordSpan& span = spans_[number];
      const F::RecordTail tail = F::decodeRecordTail(base_ + span.offset + span.nameLength + 1);
      fields.packedSize = tail.packedSize;
      fields.storedSize = tail.storedSize;
      fields.realSize = tail.realSize;
      fields.flags = tail.flags;
      fields.dataOffset = tail.dataOffset;
      visit(names.substr(storedAt_[number], span.nameLength), fields);
    }
  }

  // The largest stored size among the parsed records.
  uint32_t largestStoredSize() const { return largest_; }

 private:
  uint8_t* const base_;
  uint8_t* next_;  // the first byte not yet parsed
  const uint32_t entryCount_;
  uint32_t parsed_ = 0;
  uint32_t largest_ = 0;
  std::vector<uint64_t> keys_;
  std::vector<RecordSpan> spans_;
  std::string* storedNames_;
  std::vector<uint32_t> storedAt_;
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
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return false;
  const std::unique_ptr<z_stream, int (*)(z_stream*)> inflating(&zs, inflateEnd);
  zs.next_in = const_cast<Bytef*>(stream);
  zs.avail_in = packed;
  zs.next_out = base;

  // The table is inflated a slice at a time, each slice parsed at once.
  // The whole stream must inflate cleanly, records or not behind the last.
  constexpr size_t kSlice = 256 * 1024;
  V2SliceParser parser(base, entryCount_, keepStoredNames_ ? &storedNames_ : nullptr);
  for (bool ended = false; !ended;) {
    const size_t room = capacity - static_cast<size_t>(zs.next_out - base);
    zs.avail_out = static_cast<uInt>(std::min(room, kSlice));
    const int rc = room == 0 ? Z_BUF_ERROR : ::inflate(&zs, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      ended = true;
    } else if (rc != Z_OK) {
      // Z_BUF_ERROR: the stream stopped short or inflates past its length.
      TraceHook("archive: table does not inflate (zlib %d)", rc == Z_NEED_DICT ? Z_DATA_ERROR : rc);
      return false;
    }
    if (!parser.parse(zs.next_out, ended)) return false;
  }
  if (visit_ != nullptr) {
    parser.visitInKeyOrder(*visit_);
    storedNames_.clear();
  } else {
    parser.appendEntriesInKeyOrder(entries_, storedNameAt_);
  }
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
  orderByKey(keys, [this](uint64_t key) { return entries_[static_cast<uint32_t>(key)].key.view(); });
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
