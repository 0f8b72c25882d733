#include "archive/WritableArchive.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>

#include <zlib.h>

#include "archive/ArchiveFormat.h"
#include "archive/ArchiveSource.h"
#include "platform/TraceHook.h"

namespace {

namespace F = ArchiveFormat;

// Appends the version-2 records of `list`, in list order, to `out`.
void appendRecords(const std::vector<ArchiveEntry>& list, std::vector<uint8_t>& out) {
  out.reserve(out.size() + list.size() * F::kTableReservePerEntry);
  for (const ArchiveEntry& e : list)
    F::appendV2Record(out, e.key.view(), {e.packedSize, e.storedSize, e.realSize, e.flags, e.dataOffset});
}

// Makes the table at `tablePosition` live: rewrites the header from the
// table offset on (the magic and the reserved bytes stay as they are).
bool writeHeaderTail(FileArchiveSource& out, uint32_t tablePosition, uint32_t entryCount) {
  F::Header header;
  header.tableOffset = tablePosition - F::kHeaderSize;
  header.entryCount = entryCount;
  header.version = F::kVersion200;
  uint8_t bytes[F::kHeaderSize];
  F::encodeHeader(header, bytes);
  return out.write(F::kTableOffsetField, bytes + F::kTableOffsetField, F::kHeaderSize - F::kTableOffsetField);
}

// Writes compaction output in large pieces. Bytes bound for neighbouring
// output positions are staged and go out in one write; plain runs of the
// archive file itself are copied by the kernel, as a file copy does, with
// runs of neighbours in one call. Where the system cannot copy between the
// files, and for every other source, those bytes pass through the stage too.
// Nothing is written past a failure.
class CompactionWriter {
 public:
  // `out` receives the bytes; `source` is the archive's source and `file`
  // the archive file, the same object as `source` when the kernel may copy.
  // `stageSize` (at least 1) bounds each staged write.
  CompactionWriter(FileArchiveSource& out, ArchiveSource& source, FileArchiveSource& file, uint32_t stageSize)
      : out_(out),
        source_(source),
        file_(file),
        kernelCopy_(&source == &file),
        stageSize_(stageSize),
        stage_(new uint8_t[stageSize]) {}

  // Copies `length` plain bytes of the source at `from` to output position
  // `to`: they join the pending kernel copy when they follow it in both
  // files, else the pending copy is made and a new one begins.
  [[nodiscard]] bool copy(uint32_t from, uint32_t to, uint32_t length) {
    const bool extends = copyLength_ != 0 && from == copyFrom_ + copyLength_ && to == copyTo_ + copyLength_ &&
                         length <= 0xFFFFFFFFu - copyLength_;
    if (kernelCopy_ && !extends && !copyRun()) return false;
    if (!kernelCopy_) return stageFromSource(from, to, length);  // also when that run found no kernel copy
    if (!extends) {
      copyFrom_ = from;
      copyTo_ = to;
    }
    copyLength_ += length;
    return true;
  }

  // Stages `length` bytes at `data` for output position `to`.
  [[nodiscard]] bool stage(uint32_t to, const uint8_t* data, uint32_t length) {
    for (uint32_t at = 0; at < length;) {
      const uint32_t n = room(to, length - at);
      if (n == 0) return false;
      std::memcpy(stage_.get() + staged_, data + at, n);
      staged_ += n;
      to += n;
      at += n;
    }
    return true;
  }

  // Makes the pending copy and writes what is staged.
  [[nodiscard]] bool finish() { return copyRun() && flush(); }

 private:
  [[nodiscard]] bool flush() {
    if (staged_ != 0 && !out_.write(stagePosition_, stage_.get(), staged_)) return false;
    staged_ = 0;
    return true;
  }

  // Makes room for up to `length` bytes bound for output position `to`;
  // returns the room given (at least one byte), or 0 on a failed write.
  uint32_t room(uint32_t to, uint32_t length) {
    if (staged_ != 0 && (to != stagePosition_ + staged_ || staged_ == stageSize_) && !flush()) return 0;
    if (staged_ == 0) stagePosition_ = to;
    return std::min(length, stageSize_ - staged_);
  }

  [[nodiscard]] bool stageFromSource(uint32_t from, uint32_t to, uint32_t length) {
    for (uint32_t left = length; left > 0;) {
      const uint32_t n = room(to, left);
      if (n == 0) return false;
      if (&source_ == &file_) {
        if (!file_.readInto(from, n, stage_.get() + staged_)) return false;
      } else {
        const uint8_t* bytes = source_.read(from, n);
        if (bytes == nullptr) return false;
        std::memcpy(stage_.get() + staged_, bytes, n);
      }
      staged_ += n;
      from += n;
      to += n;
      left -= n;
    }
    return true;
  }

  [[nodiscard]] bool copyRun() {
    if (copyLength_ == 0) return true;
    const uint32_t length = std::exchange(copyLength_, 0);
    switch (out_.copyFrom(file_, copyFrom_, copyTo_, length)) {
      case FileArchiveSource::CopyResult::kDone:
        return true;
      case FileArchiveSource::CopyResult::kFailed:
        return false;
      case FileArchiveSource::CopyResult::kUnsupported:
        break;
    }
    kernelCopy_ = false;
    return stageFromSource(copyFrom_, copyTo_, length);
  }

  FileArchiveSource& out_;
  ArchiveSource& source_;
  FileArchiveSource& file_;
  bool kernelCopy_;
  uint32_t copyFrom_ = 0, copyTo_ = 0, copyLength_ = 0;  // the run not yet copied
  const uint32_t stageSize_;
  std::unique_ptr<uint8_t[]> stage_;
  uint32_t stagePosition_ = 0;  // output position of stage_[0]
  uint32_t staged_ = 0;
};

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

void WritableArchive::keepPendingOnly(const std::set<std::string>& names) {
  for (auto it = pendingNames_.begin(); it != pendingNames_.end();) {
    if (names.count(*it) == 0)
      it = pendingNames_.erase(it);
    else
      ++it;
  }
}

uint32_t WritableArchive::wastedBytes() const {
  uint32_t sum = 0;
  for (const FreeSpan& span : freeSpans_) sum += span.first;
  return sum;
}

void WritableArchive::rebuildFreeSpans() {
  freeSpans_ = computeFreeSpans();
  plannedEnd_ = file_.size();
}

uint64_t WritableArchive::tableBound(const std::vector<std::string>& extraNames) const {
  std::vector<uint8_t> records;
  for (const ArchiveEntry& e : entries_) F::appendV2Record(records, e.key.view(), {});
  for (const std::string& name : extraNames) F::appendV2Record(records, name, {});
  return F::kV2TableHead + ::compressBound(static_cast<uLong>(records.size()));
}

uint64_t WritableArchive::mergeGrowth() const {
  std::set<FreeSpan> spans = computeFreeSpans();
  uint64_t growth = 0;
  std::vector<std::string> added;
  for (const std::string& name : pendingNames_) {
    ArchiveKey key;
    ArchiveEntry entry;
    if (!key.setName(name)) continue;
    if (supplierOf(key, &entry) == nullptr) continue;
    if (!findEntry(key, nullptr)) added.push_back(name);
    // The same best fit as placeBlock.
    auto it = spans.lower_bound(FreeSpan(entry.packedSize, 0));
    if (it == spans.end()) {
      growth += entry.packedSize;
      continue;
    }
    FreeSpan span = *it;
    spans.erase(it);
    if (span.first > entry.packedSize) spans.emplace(span.first - entry.packedSize, span.second + entry.packedSize);
  }
  return growth + tableBound(added);
}

uint64_t WritableArchive::compactedSize() const {
  uint64_t size = F::kHeaderSize;
  for (const ArchiveEntry& e : entries_)
    if (e.isFile()) size += e.packedSize;
  return size + tableBound({});
}

std::set<WritableArchive::FreeSpan> WritableArchive::computeFreeSpans() const {
  std::set<FreeSpan> freeSpans;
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
    if (cursor < position) freeSpans.emplace(static_cast<uint32_t>(position - cursor), static_cast<uint32_t>(cursor));
    cursor = std::max(cursor, end);
  }
  if (cursor < file_.size())
    freeSpans.emplace(static_cast<uint32_t>(file_.size() - cursor), static_cast<uint32_t>(cursor));
  return freeSpans;
}

bool WritableArchive::placeBlock(uint32_t length, uint32_t* position) {
  auto it = freeSpans_.lower_bound(FreeSpan(length, 0));
  if (it == freeSpans_.end()) {
    if (length > 0xFFFFFFFFu - plannedEnd_) {
      TraceHook("archive: no room for %u more bytes below 4 GiB", length);
      return false;
    }
    *position = plannedEnd_;
    plannedEnd_ += length;
    return true;
  }
  FreeSpan span = *it;
  freeSpans_.erase(it);
  if (span.first > length) freeSpans_.emplace(span.first - length, span.second + length);
  *position = span.second;
  return true;
}

ArchiveFile* WritableArchive::supplierOf(const ArchiveKey& key, ArchiveEntry* entry) const {
  if (earlierPatchesWin_) {
    for (ArchiveFile* patch : pendingPatches_)
      if (patch->findEntry(key, entry)) return patch;
  } else {
    for (auto it = pendingPatches_.rbegin(); it != pendingPatches_.rend(); ++it)
      if ((*it)->findEntry(key, entry)) return *it;
  }
  return nullptr;
}

bool WritableArchive::planBlocks(std::vector<PlannedBlock>* plan) {
  plan->reserve(pendingNames_.size());
  for (const std::string& name : pendingNames_) {
    ArchiveKey key;
    PlannedBlock block;
    if (!key.setName(name) || (block.holder = supplierOf(key, &block.entry)) == nullptr) {
      TraceHook("archive: cannot merge %s", name.c_str());
      return false;
    }
    // Every entry is stored plain: its block is its packed stream.
    if (!placeBlock(block.entry.packedSize, &block.position)) return false;
    plan->push_back(block);
  }
  return true;
}

bool WritableArchive::writeBlock(const PlannedBlock& block) {
  ArchiveEntry entry = block.entry;
  ArchiveFile* holder = block.holder;
  ArchiveSource* source = holder->source();
  if ((entry.flags & (F::kFlagMixed | F::kFlagHead)) == 0 && entry.packedSize <= entry.storedSize &&
      entry.dataOffset <= 0xFFFFFFFFu - F::kHeaderSize && source != nullptr) {
    // A plain entry's stream goes from the patch to the archive as it is:
    // copied by the system, file to file, when the patch has a file behind
    // it, else written straight from the patch's source (in memory or
    // mapped from its file), without a copy of ours.
    const uint32_t from = entry.dataOffset + F::kHeaderSize;
    if (!F::rangeInside(from, entry.packedSize, source->size())) {
      TraceHook("archive: %s lies outside the source", entry.key.name);
      return false;
    }
    bool written = false;
    const FileArchiveSource* backing = source->backingFile();
    if (kernelCopy_ && backing != nullptr && backing != &file_) {
      switch (file_.copyFrom(*backing, from, block.position, entry.packedSize)) {
        case FileArchiveSource::CopyResult::kDone:
          written = true;
          break;
        case FileArchiveSource::CopyResult::kFailed:
          TraceHook("archive: cannot merge %s", entry.key.name);
          return false;
        case FileArchiveSource::CopyResult::kUnsupported:
          kernelCopy_ = false;  // written below, and every later one too
          break;
      }
    }
    if (!written) {
      const uint8_t* data = source->read(from, entry.packedSize);
      if (data == nullptr || !file_.write(block.position, data, entry.packedSize)) {
        TraceHook("archive: cannot merge %s", entry.key.name);
        return false;
      }
    }
    entry.storedSize = entry.packedSize;
    entry.flags &= F::kFlagKept;
  } else {
    if (!holder->readEntry(entry, buffer_)) return false;
    if (!file_.write(block.position, buffer_.data(), entry.packedSize)) {
      TraceHook("archive: cannot merge %s", entry.key.name);
      return false;
    }
  }
  entry.dataOffset = block.position - F::kHeaderSize;
  size_t at = lowerBound(entry.key);
  if (at < entries_.size() && entries_[at].key == entry.key)
    entries_[at] = entry;
  else
    newEntries_.push_back(entry);
  return true;
}

bool WritableArchive::merge(ProgressSink* sink, const std::function<bool()>& mayOverwrite) {
  if (!file_.isOpen() || source_ != &file_) return false;
  if (sink == nullptr) sink = &silentSink_;
  rebuildFreeSpans();
  const uint32_t oldEnd = file_.size();
  // Until the header is rewritten the old table is in force and nothing
  // refers to the bytes past the old end: a merge that stops before then (a
  // full disk, a patch the caller turned down) cuts the file back to its old
  // length, so they do not stay behind taking the room.
  const auto stopBeforeHeader = [&] {
    if (!file_.cutBackAfterFailure(oldEnd)) TraceHook("archive: cannot cut the file back to %u bytes", oldEnd);
    return false;
  };

  // Every block is placed first, in name order, so where each one goes does
  // not depend on the order the blocks are then written in.
  std::vector<PlannedBlock> plan;
  if (!planBlocks(&plan)) return false;
  const uint32_t total = static_cast<uint32_t>(plan.size());
  uint32_t count = 0;
  const auto writeBlocks = [&](bool pastOldEnd) {
    for (const PlannedBlock& block : plan) {
      if ((block.position >= oldEnd) != pastOldEnd) continue;
      if (!writeBlock(block)) return false;
      sink->progress(++count, total);
    }
    return true;
  };
  if (mayOverwrite) {
    // Only the bytes past the old end first: until the header is rewritten
    // nothing refers to them, and cutting the file back removes them.
    if (!writeBlocks(true)) return stopBeforeHeader();
    // Made durable here, while the caller's check may still be running.
    if (count != 0 && !file_.sync()) return stopBeforeHeader();
    if (!mayOverwrite()) return stopBeforeHeader();
    if (!writeBlocks(false)) return stopBeforeHeader();
  } else {
    for (const PlannedBlock& block : plan) {
      if (!writeBlock(block)) return stopBeforeHeader();
      sink->progress(++count, total);
    }
  }
  entries_.insert(entries_.end(), newEntries_.begin(), newEntries_.end());
  newEntries_.clear();
  sortEntries();
  if (entries_.size() > 0xFFFFFFFFu - F::kCountBias) return stopBeforeHeader();

  std::vector<uint8_t> records;
  appendRecords(entries_, records);
  std::vector<uint8_t> table;
  if (!F::packV2Table(records, table)) return stopBeforeHeader();
  uint32_t position = 0;
  if (!placeBlock(static_cast<uint32_t>(table.size()), &position)) return stopBeforeHeader();
  if (!file_.write(position, table.data(), static_cast<uint32_t>(table.size()))) return stopBeforeHeader();

  // Entries and table reach the disk before the header points at them, and
  // the header itself before merge reports success.
  if (!file_.sync()) return stopBeforeHeader();
  if (!writeHeaderTail(file_, position, static_cast<uint32_t>(entries_.size()))) return false;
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
  uint8_t header[F::kHeaderSize];
  F::encodeUnfinishedHeader(header);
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

  // The layout is fixed first: names in order, back to back behind the
  // header. The bytes are then copied in the order they lie in the archive,
  // so the source is read front to back, and gathered into large writes:
  // entries that follow each other in both files go out in one write.
  uint32_t cursor = F::kHeaderSize;
  std::vector<uint32_t> target(kept.size());
  for (size_t i = 0; i < kept.size(); ++i) {
    if (kept[i].packedSize > 0xFFFFFFFFu - cursor) {
      TraceHook("archive: compacted archive would pass 4 GiB");
      return false;
    }
    target[i] = cursor;
    cursor += kept[i].packedSize;
  }
  std::vector<uint32_t> sourceOrder(kept.size());
  for (uint32_t i = 0; i < sourceOrder.size(); ++i) sourceOrder[i] = i;
  std::stable_sort(sourceOrder.begin(), sourceOrder.end(),
                   [&](uint32_t a, uint32_t b) { return kept[a].dataOffset < kept[b].dataOffset; });

  constexpr uint32_t kStageSize = 8u << 20;
  CompactionWriter writer(out, *source_, file_, std::min(kStageSize, std::max<uint32_t>(1, cursor - F::kHeaderSize)));
  uint32_t done = 0;
  for (uint32_t i : sourceOrder) {
    ArchiveEntry& entry = kept[i];
    const uint32_t to = target[i];
    if ((entry.flags & (F::kFlagMixed | F::kFlagHead)) == 0 && entry.packedSize <= entry.storedSize &&
        entry.dataOffset <= 0xFFFFFFFFu - F::kHeaderSize) {
      const uint32_t from = entry.dataOffset + F::kHeaderSize;
      if (!F::rangeInside(from, entry.packedSize, source_->size())) return false;
      if (!writer.copy(from, to, entry.packedSize)) return false;
      entry.storedSize = entry.packedSize;
      entry.flags &= F::kFlagKept;
    } else if (!readEntry(entry, buffer_) || !writer.stage(to, buffer_.data(), entry.packedSize)) {
      return false;
    }
    entry.dataOffset = to - F::kHeaderSize;
    done += entry.packedSize;
    sink->progress(done, total);
  }
  if (!writer.finish()) return false;

  std::vector<uint8_t> records;
  records.reserve(kept.size() * F::kTableReservePerEntry);
  appendRecords(kept, records);
  std::vector<uint8_t> table;
  if (!F::packV2Table(records, table)) return false;
  if (table.size() > 0xFFFFFFFFu - cursor) return false;
  if (!out.write(cursor, table.data(), static_cast<uint32_t>(table.size()))) return false;
  if (!out.sync()) return false;
  if (!writeHeaderTail(out, cursor, static_cast<uint32_t>(kept.size()))) return false;
  return out.sync();
}
