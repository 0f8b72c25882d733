
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "archive/EntryCheck.h"
#include "archive/FileArchiveSource.h"
#include "archive/MappedArchiveSource.h"
#include "archive/WritableArchive.h"
#include "platform/FileRead.h"
#include "tools/DpkCommands.h"
#include "tools/FailureReport.h"
#include "tools/NameDisplay.h"
#include "tools/OutputFile.h"
#include "tools/ProgressMeter.h"
#include "tools/ReadOnlyArchive.h"

namespace {

// Opening for update creates a missing file; the tool must not leave an
// empty file behind for a mistyped name, so the archive has to exist first.
bool isExistingFile(const std::string& path, std::string* error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    *error = "cannot open " + FailureReport::printable(path) + ": " + std::strerror(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    *error = FailureReport::printable(path) + " is a directory, not an archive";
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = FailureReport::printable(path) + " is not a regular file";
    return false;
  }
  return true;
}

// An archive patch read through a view of its file: the merge writes its
// entries straight from the view, and the check reads it on both cores.
struct PatchFile {
  MappedArchiveSource source;
  ArchiveFile archive;
};

bool openPatch(const std::string& path, PatchFile& patch, std::string* error) {
  std::string why;
  if (!isExistingFile(path, &why)) {
    *error = why;
    return false;
  }
  if (!patch.source.open(path)) {
    *error = patch.source.file().openFailure() == FileArchiveSource::OpenFailure::kNone
                 ? "cannot map " + FailureReport::printable(path) + ": " + std::strerror(errno)
                 : ReadOnlyArchive::describeOpenFailure(path, patch.source.file());
    return false;
  }
  patch.archive.keepStoredNames(true);
  if (!patch.archive.open(&patch.source)) {
    *error = ReadOnlyArchive::describeNotArchive(path, patch.source);
    return false;
  }
  return true;
}

// Two threads pay once there is enough to inflate to outweigh starting one.
unsigned checkThreads(const ArchiveFile& archive) {
  uint64_t packed = 0;
  for (const ArchiveEntry& e : archive.entries()) packed += e.packedSize;
  return packed >= (4u << 20) && std::thread::hardware_concurrency() >= 2 ? 2 : 1;
}

// Checks every file entry of `archive` (read from `path`) and names each
// damaged one on stderr. Returns how many are damaged.
size_t checkEntries(const ArchiveFile& archive, const std::string& path, NameDisplay& names, ProgressMeter& meter) {
  std::vector<EntryCheck::Damage> damaged = EntryCheck::DamagedEntriesShared(archive, checkThreads(archive), &meter);
  meter.finish();
  for (const EntryCheck::Damage& damage : damaged) {
    std::fprintf(stderr, "dpk: %s: entry %s: %s\n", FailureReport::printable(path).c_str(),
                 names.show(archive.storedName(damage.index)).c_str(), damage.problem.c_str());
  }
  return damaged.size();
}

std::string damagedTally(size_t count) {
  return std::to_string(count) + (count == 1 ? " damaged entry" : " damaged entries");
}

// Turns the merge's count of names done into bytes done for the meter: the
// names go in pendingNames() order, and each adds the packed size of the
// entry that merge takes.
class MergeProgress : public ProgressSink {
 public:
  MergeProgress(ProgressMeter& meter, const WritableArchive& archive) : meter_(meter) {
    uint64_t sum = 0;
    for (const std::string& name : archive.pendingNames()) {
      ArchiveKey key;
      ArchiveEntry entry;
      if (key.setName(name) && archive.supplierOf(key, &entry) != nullptr) sum += entry.packedSize;
      bytesAfter_.push_back(sum);
    }
  }

  void progress(uint32_t done, uint32_t) override {
    if (done == 0 || bytesAfter_.empty()) return;
    meter_.update(bytesAfter_[std::min<size_t>(done, bytesAfter_.size()) - 1], bytesAfter_.back());
  }

 private:
  ProgressMeter& meter_;
  std::vector<uint64_t> bytesAfter_;
};

std::string writeFailure(const std::string& what, const FileArchiveSource& file) {
  if (file.lastError() == ENOSPC) {
    FailureReport::clearTrace();
    return what + ": no space left on the device";
  }
  return what;
}

// Why openForUpdate refused `path`: the open itself, or (when the file
// opened) what a plain read finds wrong with its contents.
std::string whyNotOpenForUpdate(const std::string& path, WritableArchive& archive) {
  if (archive.file().openFailure() != FileArchiveSource::OpenFailure::kNone)
    return ReadOnlyArchive::describeOpenFailure(path, archive.file());
  FileArchiveSource look;
  if (!look.openForRead(path)) return ReadOnlyArchive::describeOpenFailure(path, look);
  return ReadOnlyArchive::describeNotArchive(path, look);
}

// Checks the entries of the patches of a merge on a thread of its own, the
// patches in the order named, stopping at the first with a damaged entry.
// wait() blocks until the check is over, showing its progress, and tells
// whether every patch is sound.
class PatchCheck {
 public:
  struct Refusal {
    size_t patch = 0;  // index among the patches
    std::vector<EntryCheck::Damage> damaged;
  };

  // Starts the check on a thread of its own, or, when the system will not
  // start one, leaves it to wait() to run on the caller's thread.
  explicit PatchCheck(const std::vector<std::unique_ptr<PatchFile>>& patches)
      : result_(std::async(std::launch::async | std::launch::deferred, [this, &patches] { return run(patches); })) {}
  // Waits for the check: the patches it reads must outlive it.
  ~PatchCheck() {
    if (result_.valid()) result_.wait();
  }
  PatchCheck(const PatchCheck&) = delete;
  PatchCheck& operator=(const PatchCheck&) = delete;

  // True when no patch has a damaged entry. Call once.
  bool wait() {
    ProgressMeter meter("checking");
    while (result_.wait_for(std::chrono::milliseconds(100)) == std::future_status::timeout)
      meter.update(checked_.load(), total_.load());
    meter.finish();
    refusal_ = result_.get();
    return !refusal_;
  }

  // The damaged patch, once wait() has said there is one.
  const std::optional<Refusal>& refused() const { return refusal_; }

 private:
  // Hears the bytes checked of one patch and keeps the sum over all of them.
  class Tally : public ProgressSink {
   public:
    Tally(std::atomic<uint64_t>& checked, uint64_t before) : checked_(checked), before_(before) {}
    void progress(uint32_t done, uint32_t) override { checked_.store(before_ + done); }

   private:
    std::atomic<uint64_t>& checked_;
    const uint64_t before_;
  };

  std::optional<Refusal> run(const std::vector<std::unique_ptr<PatchFile>>& patches) {
    uint64_t total = 0;
    for (const auto& patch : patches)
      for (const ArchiveEntry& e : patch->archive.entries())
        if (e.isFile()) total += e.packedSize;
    total_.store(total);
    uint64_t before = 0;
    for (size_t i = 0; i < patches.size(); ++i) {
      const ArchiveFile& archive = patches[i]->archive;
      patches[i]->source.readAhead();
      Tally tally(checked_, before);
      std::vector<EntryCheck::Damage> damaged =
          EntryCheck::DamagedEntriesShared(archive, checkThreads(archive), &tally);
      if (!damaged.empty()) return Refusal{i, std::move(damaged)};
      for (const ArchiveEntry& e : archive.entries())
        if (e.isFile()) before += e.packedSize;
    }
    return std::nullopt;
  }

  std::atomic<uint64_t> checked_{0};
  std::atomic<uint64_t> total_{0};
  std::optional<Refusal> refusal_;
  std::future<std::optional<Refusal>> result_;  // last: started once the rest is ready
};

}  // namespace

ExitStatus runMerge(const CommandLine& line) { return runMergeWith(line, nullptr); }

ExitStatus runMergeWith(const CommandLine& line, FileIo* archiveIo) {
  const std::vector<std::string>& operands = line.operands();
  const std::string& archivePath = operands[0];
  std::string error;
  NameDisplay names;
  if (!names.openFor(line, &error)) return FailureReport::usage(error, "merge");
  if (!isExistingFile(archivePath, &error)) return FailureReport::fail(error);

  // The patches are registered before the archive is opened, in the order
  // named, as the patch pass does.
  std::vector<std::unique_ptr<PatchFile>> patches;
  for (size_t i = 1; i < operands.size(); ++i) {
    auto patch = std::make_unique<PatchFile>();
    if (!openPatch(operands[i], *patch, &error)) return FailureReport::fail(error);
    patches.push_back(std::move(patch));
  }

  WritableArchive archive;
  archive.file().setIo(archiveIo);
  for (const auto& patch : patches) archive.addPatch(&patch->archive);
  if (!archive.openForUpdate(archivePath)) return FailureReport::fail(whyNotOpenForUpdate(archivePath, archive));

  // Every entry of every patch is inflated once, and a damaged patch must
  // not reach the archive. The check runs on other cores while the merge
  // writes what goes past the archive's end; the merge writes nothing inside
  // the archive's old length until the check has passed, and cuts those
  // bytes off again when it has not.
  std::optional<PatchCheck> check;
  if (!line.has("no-verify")) check.emplace(patches);
  ProgressMeter meter("merging");
  MergeProgress progress(meter, archive);
  const auto checkPassed = [&] {
    meter.finish();
    return check->wait();
  };
  const uint32_t sizeBefore = archive.file().size();
  const bool merged = check ? archive.merge(&progress, checkPassed) : archive.merge(&progress);
  meter.finish();
  if (check && check->refused()) {
    const PatchCheck::Refusal& refusal = *check->refused();
    const std::string& path = operands[refusal.patch + 1];
    const ArchiveFile& patch = patches[refusal.patch]->archive;
    for (const EntryCheck::Damage& damage : refusal.damaged) {
      std::fprintf(stderr, "dpk: %s: entry %s: %s\n", FailureReport::printable(path).c_str(),
                   names.show(patch.storedName(damage.index)).c_str(), damage.problem.c_str());
    }
    // What the merge wrote past the archive's end is cut off again.
    const bool asItWas = archive.file().size() == sizeBefore;
    if (asItWas) FailureReport::clearTrace();
    return FailureReport::fail(
        "refusing to merge " + FailureReport::printable(path) + ": " + damagedTally(refusal.damaged.size()) +
        (asItWas ? "; nothing was written" : "; the archive keeps its old table") + " (--no-verify skips this check)");
  }
  if (!merged) {
    return FailureReport::fail(
        writeFailure("merge into " + FailureReport::printable(archivePath) + " failed", archive.file()) +
        "; the archive keeps its old table");
  }
  uint32_t wasted = archive.wastedBytes();
  uint32_t size = archive.file().size();
  if (line.has("json")) {
    nlohmann::ordered_json doc;
    doc["wasted"] = wasted;
    doc["size"] = size;
    std::printf("%s\n", doc.dump().c_str());
  } else {
    std::printf("wasted %" PRIu32 " bytes of %" PRIu32 "\n", wasted, size);
  }
  return ExitStatus::kSuccess;
}

ExitStatus runCompact(const CommandLine& line) {
  const std::string& archivePath = line.operands()[0];
  const std::string& outPath = line.operands()[1];
  std::string error;
  NameDisplay names;
  if (!names.openFor(line, &error)) return FailureReport::usage(error, "compact");
  if (!isExistingFile(archivePath, &error)) return FailureReport::fail(error);
  WritableArchive archive;
  if (!archive.openForUpdate(archivePath)) return FailureReport::fail(whyNotOpenForUpdate(archivePath, archive));
  // Compaction copies streams without inflating them, so a damaged entry
  // would pass into the new archive unnoticed: check them all first.
  if (!line.has("no-verify")) {
    MappedArchiveSource view;
    ArchiveFile checked;
    checked.keepStoredNames(true);
    if (!view.viewOf(archive.file()) || !checked.open(&view)) {
      return FailureReport::fail("cannot read " + FailureReport::printable(archivePath) + " to check its entries");
    }
    view.readAhead();
    ProgressMeter meter("checking");
    if (size_t damaged = checkEntries(checked, archivePath, names, meter); damaged != 0) {
      return FailureReport::fail("refusing to compact " + FailureReport::printable(archivePath) + ": " +
                                 damagedTally(damaged) + "; nothing was written (--no-verify copies them as they are)");
    }
  }
  // Compaction writes into a fresh file beside OUT that replaces OUT only
  // when complete, so an old OUT never keeps a stale tail behind the table
  // and an interrupted run leaves OUT as it was.
  OutputFile out(outPath);
  if (!out.create(&error)) return FailureReport::fail(error);
  out.releaseDescriptor();
  ProgressMeter meter("compacting");
  if (!archive.compactInto(out.temporaryPath().string(), &meter)) {
    meter.finish();
    return FailureReport::fail("compaction of " + FailureReport::printable(archivePath) + " into " +
                               FailureReport::printable(outPath) + " failed");
  }
  meter.finish();
  if (!out.commit(&error)) return FailureReport::fail(error);
  std::printf("compacted %s into %s\n", FailureReport::printable(archivePath).c_str(),
              FailureReport::printable(outPath).c_str());
  return ExitStatus::kSuccess;
}
