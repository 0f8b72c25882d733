#include "archive/WritableArchive.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "archive/ArchiveFormat.h"
#include "platform/TraceHook.h"

namespace {

using F = ArchiveFormat;

// Appends the version-2 records of `list`, in list order, to `out`.
void appendRecords(const std::vector<ArchiveEntry>& list, std::vector<uint8_t>& out) {
  out.reserve(out.size() + list.size() * F::kTableReservePerEntry);
  for (const ArchiveEntry& e : list) {
    const auto* name = reinterpret_cast<const uint8_t*>(e.key.name);
    out.insert(out.end(), name, name + e.key.length + 1);
    F::append32(out, e.packedSize);
    F::append32(out, e.storedSize);
    F::append32(out, e.realSize);
    out.push_back(e.flags);
    F::append32(out, e.dataOffset);
  }
}

// The table as written to the file: compressed length, table length and the
// zlib stream. The output buffer is sized by compressBound, so compress never
// runs out of room; the bytes are those compress gives.
bool packTable(const std::vector<uint8_t>& records, std::vector<uint8_t>& out) {
  if (records.size() > 0xFFFFFFFFu) return false;
  uLong bound = ::compressBound(static_cast<uLong>(records.size()));
  out.assign(F::kV2TableHead + bound, 0);
  uLongf packed = bound;
  int rc = ::compress(out.data() + F::kV2TableHead, &packed, records.data(), static_cast<uLong>(records.size()));
  if (rc != Z_OK) {
    TraceHook("archive: table does not compress (zlib %d)", rc);
    return false;
  }
  if (packed > 0xFFFFFFFFu - F::kV2TableHead) return false;
  out.resize(F::kV2TableHead + packed);
  F::put32(out.data(), static_cast<uint32_t>(packed));
  F::put32(out.data() + 4, static_cast<uint32_t>(records.size()));
  return true;
}

// The 16 header bytes from the table offset on: they make a table live.
void headerTail(uint8_t out[16], uint32_t tablePosition, uint32_t entryCount) {
  F::put32(out, tablePosition - F::kHeaderSize);
  F::put32(out + 4, 0);
  F::put32(out + 8, entryCount + F::kCountBias);
  F::put32(out + 12, F::kVersion200);
}

}  // namespace

WritableArchive::WritableArchive() = default;

WritableArchive::~WritableArchive() {
  ArchiveFile::close();
  file_.close();
}

bool WritableArchive::openForUpdate(const std::string& path) {
  if (!file_.openForUpdate(path)) return false;
  if (!open(&file_)) {
    file_.close();
    return false;
  }
  return true;
}

void WritableArchive::closeForUpdate() {
  file_.close();
  close();
}

void WritableArchive::addPatch(ArchiveFile* patch) {
  if (patch == nullptr) return;
  pendingPatches_.push_back(patch);
  for (const ArchiveEntry& e : patch->entries())
    if (e.isFile()) pendingNames_.emplace(e.key.view());
}

uint32_t WritableArchive::wastedBytes() const {
  uint32_t sum = 0;
  for (const FreeSpan& span : freeSpans_) sum += span.first;
  return sum;
}

void WritableArchive::rebuildFreeSpans() {
  freeSpans_.clear();
  // (position, end) of every region in use, 64-bit so no sum wraps.
  std::vector<std::pair<uint64_t, uint64_t>> used;
  used.reserve(entries_.size() + 2);
  used.emplace_back(0, F::kHeaderSize);
  used.emplace_back(tablePosition_, static_cast<uint64_t>(tablePosition_) + tableExtent_);
  // Every entry that the next table lists keeps its bytes, with or without a
  // '.' in its name: freeing them would leave the new table pointing at
  // whatever is written over them.
  for (const ArchiveEntry& e : entries_) {
    uint64_t position = static_cast<uint64_t>(e.dataOffset) + F::kHeaderSize;
    used.emplace_back(position, position + e.storedSize);
  }
  std::sort(used.begin(), used.end());
  // The cursor never moves backwards: a region nested in another (or an
  // empty one pointing inside it) must not make live bytes look free.
  uint64_t cursor = 0;
  for (const auto& [position, end] : used) {
    if (cursor < position)
      freeSpans_.emplace(static_cast<uint32_t>(position - cursor), static_cast<uint32_t>(cursor));
    cursor = std::max(cursor, end);
  }
  if (cursor < file_.size())
    freeSpans_.emplace(static_cast<uint32_t>(file_.size() - cursor), static_cast<uint32_t>(cursor));
}

bool WritableArchive::placeBlock(uint32_t length, uint32_t* position) {
  auto it = freeSpans_.lower_bound(FreeSpan(length, 0));
  if (it == freeSpans_.end()) {
    if (length > 0xFFFFFFFFu - file_.size()) {
      TraceHook("archive: no room for %u more bytes below 4 GiB", length);
      return false;
    }
    *position = file_.size();
    return true;
  }
  FreeSpan span = *it;
  freeSpans_.erase(it);
  if (span.first > length) freeSpans_.emplace(span.first - length, span.second + length);
  *position = span.second;
  return true;
}

bool WritableArchive::mergeEntry(const std::string& name) {
  ArchiveKey key;
  if (!key.setName(name)) return false;
  ArchiveEntry entry;
  ArchiveFile* holder = nullptr;
  for (ArchiveFile* patch : pendingPatches_) {
    if (patch->findEntry(key, &entry)) {
      holder = patch;
      break;
    }
  }
  if (holder == nullptr) return false;
  if (!holder->readEntry(entry, buffer_)) return false;
  return storeEntry(entry, buffer_);
}

bool WritableArchive::storeEntry(ArchiveEntry& entry, const std::vector<uint8_t>& data) {
  uint32_t position = 0;
  if (!placeBlock(entry.storedSize, &position)) return false;
  if (!file_.write(position, data.data(), entry.storedSize)) return false;
  entry.dataOffset = position - F::kHeaderSize;
  size_t at = lowerBound(entry.key);
  if (at < entries_.size() && entries_[at].key == entry.key)
    entries_[at] = entry;
  else
    newEntries_.push_back(entry);
  return true;
}

bool WritableArchive::merge(ProgressSink* sink) {
  if (!file_.isOpen() || source_ != &file_) return false;
  if (sink == nullptr) sink = &silentSink_;
  rebuildFreeSpans();

  const uint32_t total = static_cast<uint32_t>(pendingNames_.size());
  uint32_t count = 0;
  for (const std::string& name : pendingNames_) {
    if (!mergeEntry(name)) {
      TraceHook("archive: cannot merge %s", name.c_str());
      return false;
    }
    sink->progress(++count, total);
  }
  entries_.insert(entries_.end(), newEntries_.begin(), newEntries_.end());
  newEntries_.clear();
  sortEntries();
  if (entries_.size() > 0xFFFFFFFFu - F::kCountBias) return false;

  std::vector<uint8_t> records;
  appendRecords(entries_, records);
  std::vector<uint8_t> table;
  if (!packTable(records, table)) return false;
  uint32_t position = 0;
  if (!placeBlock(static_cast<uint32_t>(table.size()), &position)) return false;
  if (!file_.write(position, table.data(), static_cast<uint32_t>(table.size()))) return false;

  // Entries and table reach the disk before the header points at them, and
  // the header itself before merge reports success.
  if (!file_.sync()) return false;
  uint8_t tail[16];
  headerTail(tail, position, static_cast<uint32_t>(entries_.size()));
  if (!file_.write(F::kTableOffsetField, tail, sizeof tail)) return false;
  if (!file_.sync()) return false;

  // The new table is the live one now; a later merge must keep it.
  version_ = F::kVersion200;
  entryCount_ = static_cast<uint32_t>(entries_.size());
  tablePosition_ = position;
  tableExtent_ = static_cast<uint32_t>(table.size());
  return true;
}

bool WritableArchive::compactInto(const std::string& path, ProgressSink* sink) {
  if (source_ == nullptr) return false;
  if (sink == nullptr) sink = &silentSink_;
  FileArchiveSource out;
  out.setIo(file_.ioOverride());
  if (!out.openForUpdate(path)) return false;

  // The header is written without a version first, so a half-written output
  // is never taken for an archive.
  uint8_t header[F::kHeaderSize] = {};
  std::memcpy(header, F::kMagic, F::kMagicSize);
  if (!out.write(0, header, sizeof header)) return false;

  std::set<std::string> names;
  for (const ArchiveEntry& e : entries_)
    if (e.isFile()) names.emplace(e.key.view());

  uint32_t total = 0;
  std::vector<ArchiveEntry> kept;
  kept.reserve(names.size());
  for (const std::string& name : names) {
    ArchiveKey key;
    ArchiveEntry entry;
    if (!key.setName(name) || !findEntry(key, &entry)) return false;
    total += entry.packedSize;
    kept.push_back(entry);
  }

  std::vector<uint8_t> records;
  records.reserve(kept.size() * F::kTableReservePerEntry);
  uint32_t cursor = F::kHeaderSize;
  uint32_t done = 0;
  for (ArchiveEntry& entry : kept) {
    const uint8_t* bytes = nullptr;
    if ((entry.flags & (F::kFlagMixed | F::kFlagHead)) == 0 && entry.packedSize <= entry.storedSize &&
        entry.dataOffset <= 0xFFFFFFFFu - F::kHeaderSize) {
      // A plain entry goes from the source's read buffer straight to the
      // output, without the extra copy of readEntry.
      bytes = source_->read(entry.dataOffset + F::kHeaderSize, entry.packedSize);
      if (bytes == nullptr) return false;
      entry.storedSize = entry.packedSize;
      entry.flags &= F::kFlagKept;
    } else {
      if (!readEntry(entry, buffer_)) return false;
      bytes = buffer_.data();
    }
    if (entry.packedSize > 0xFFFFFFFFu - cursor) {
      TraceHook("archive: compacted archive would pass 4 GiB");
      return false;
    }
    entry.dataOffset = cursor - F::kHeaderSize;
    if (!out.write(cursor, bytes, entry.packedSize)) return false;
    cursor += entry.packedSize;
    done += entry.packedSize;
    sink->progress(done, total);
  }
  appendRecords(kept, records);
  std::vector<uint8_t> table;
  if (!packTable(records, table)) return false;
  if (table.size() > 0xFFFFFFFFu - cursor) return false;
  if (!out.write(cursor, table.data(), static_cast<uint32_t>(table.size()))) return false;
  if (!out.sync()) return false;
  uint8_t tail[16];
  headerTail(tail, cursor, static_cast<uint32_t>(kept.size()));
  if (!out.write(F::kTableOffsetField, tail, sizeof tail)) return false;
  return out.sync();
}
