#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "archive/ArchiveFile.h"
#include "archive/FileArchiveSource.h"
#include "archive/ProgressSink.h"

// The main archive opened for update: archive patches are registered with
// addPatch, then merge copies their file entries (names containing '.') into
// free regions of the file and makes a new table live; compactInto writes a
// gap-free copy elsewhere.
//
// Crash safety: new bytes only ever go into regions that no live entry, no
// live table and no header uses, everything is made durable before the
// header is rewritten, and the header write is made durable before merge
// returns. So an interruption at any moment leaves either the old archive or
// the new one on disk, each readable with all its entries.
//
// One thread at a time. Registered patches are not owned and must stay open
// until merge has returned.
class WritableArchive : public ArchiveFile {
 public:
  // (length, absolute position), ordered by length then position.
  using FreeSpan = std::pair<uint32_t, uint32_t>;

  WritableArchive();
  ~WritableArchive() override;

  // Opens (creating if missing, never truncating) and locks the file at
  // `path`, then reads the archive in it. False when either fails; the file
  // is then released again.
  [[nodiscard]] bool openForUpdate(const std::string& path);

  // Registers an opened patch; its file entries join the pending names.
  // When several patches hold one name, the one registered last supplies it,
  // so a pass that takes patches 1 to 3 ends with the same entries as three
  // passes that take one each.
  void addPatch(ArchiveFile* patch);

  // Turns the rule round for a caller that registers patches newest first
  // (a repair searching backwards): the one registered first then supplies
  // a name. Takes effect for every merge after the call.
  void preferEarlierPatches() { earlierPatchesWin_ = true; }

  // The registered patch that supplies `key` under the precedence rule, its
  // entry copied to `entry`; null when no patch holds it.
  ArchiveFile* supplierOf(const ArchiveKey& key, ArchiveEntry* entry) const;

  // Forgets every pending name not in `names` (lower-cased entry names), so
  // merge takes only those from the registered patches.
  void keepPendingOnly(const std::set<std::string>& names);
  const std::set<std::string>& pendingNames() const { return pendingNames_; }

  // Copies every pending name's entry, deciphered, into the file; writes a
  // new version-2 table; syncs; rewrites the header; syncs. `sink` (may be
  // null) is told the count of names done after each one. True only when
  // everything is durable and live. On false the file still holds the old
  // archive as it was (the header was not rewritten, or its rewrite did not
  // complete), although the entry list in memory may already be changed, so
  // the object is good for nothing but closing.
  //
  // With `mayOverwrite`, the entries that go past the old end of the file
  // are written first and made durable; then `mayOverwrite()` is called (on
  // this thread), and only when it returns true is anything written inside
  // the file's old length: entries bound for free spans, the table, the
  // header. When it returns false the file is cut back to its old length and
  // merge returns false, leaving the file byte for byte as it was. This lets
  // a caller check the patches on other cores while the bulk of their bytes
  // is being written.
  [[nodiscard]] bool merge(ProgressSink* sink = nullptr, const std::function<bool()>& mayOverwrite = {});

  // The most that merge may add to the length of the file, for a check of
  // the disk before it starts: the pending entries that fit no free span, as
  // merge would place them, plus the whole new table. Call after
  // openForUpdate and the last addPatch.
  uint64_t mergeGrowth() const;

  // The length of the file compactInto would write (header, every file
  // entry's packed bytes, at most the table).
  uint64_t compactedSize() const;

  // Free space found when merge began, less what merge placed in it.
  uint32_t wastedBytes() const;

  // Releases the file, then closes the archive.
  void closeForUpdate();

  // Writes a version-2 archive holding only this archive's file entries,
  // deciphered, back to back in name order, to `path` (opened without
  // truncation; any longer old content stays behind the new table). Durable
  // when it returns true. The archive itself is not changed. On false the
  // output is left as far as it was written, with a header that no reader
  // accepts unless the failure came at the very last write.
  [[nodiscard]] bool compactInto(const std::string& path, ProgressSink* sink = nullptr);

  FileArchiveSource& file() { return file_; }
  const std::set<FreeSpan>& freeSpans() const { return freeSpans_; }

 private:
  void rebuildFreeSpans();
  std::set<FreeSpan> computeFreeSpans() const;
  // The most bytes the table of the entries plus `extraNames` can take.
  uint64_t tableBound(const std::vector<std::string>& extraNames) const;
  // Absolute position for a block of `length` bytes: the best-fitting free
  // span, else the end of the file. False when the end of the file would
  // pass 4 GiB.
  [[nodiscard]] bool placeBlock(uint32_t length, uint32_t* position);
  // A pending entry, the patch that supplies it, and where its bytes go.
  struct PlannedBlock {
    ArchiveEntry entry;
    ArchiveFile* holder = nullptr;
    uint32_t position = 0;
  };
  // Places every pending name's block, in name order.
  [[nodiscard]] bool planBlocks(std::vector<PlannedBlock>* plan);
  // Writes a placed block and enters it in the entry list.
  [[nodiscard]] bool writeBlock(const PlannedBlock& block);

  std::vector<ArchiveFile*> pendingPatches_;
  bool earlierPatchesWin_ = false;
  std::set<std::string> pendingNames_;
  std::vector<ArchiveEntry> newEntries_;
  std::set<FreeSpan> freeSpans_;
  uint32_t plannedEnd_ = 0;
  bool kernelCopy_ = true;  // until the system says it cannot copy between the files  // the end of the file once every
                            // placed block is written
  FileArchiveSource file_;
  ProgressSink silentSink_;
  std::vector<uint8_t> buffer_;
};
