/*
 * Extracts an archive into a directory, and verifies an archive without writing anything.
 * runExtract turns every file entry's stored name into path levels and refuses any name that
 * cannot be split, or whose joined path repeats another's, before opening the output directory.
 * Only then does it inflate each entry into a new file, which it keeps only when inflation
 * succeeds. runVerify reads and inflates every entry and throws the output away. It reports each
 * fault on stderr and carries on, then returns kFailure if any entry was faulty. Both commands
 * drive the progress meter by packed bytes.
 */
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "archive/ArchiveEntry.h"
#include "tools/DpkCommands.h"
#include "tools/EntryInflater.h"
#include "tools/ExtractDirectory.h"
#include "tools/FailureReport.h"
#include "tools/NameDisplay.h"
#include "tools/ProgressMeter.h"
#include "tools/ReadOnlyArchive.h"
#include "tools/SourceTree.h"

namespace {

// One file entry to extract, the path levels it goes to and its name as
// shown.
struct ExtractPlan {
  // A copy, which is what the write loop passes to readEntry.
  ArchiveEntry entry;
  std::vector<std::string> levels;
  std::string shown;
};

// The 64-bit total cannot wrap, however many 32-bit sizes are added.
uint64_t sumPacked(const std::vector<ArchiveEntry>& entries) {
  uint64_t total = 0;
  for (const ArchiveEntry& entry : entries) total += entry.packedSize;
  return total;
}

uint64_t sumPacked(const std::vector<ExtractPlan>& plans) {
  uint64_t total = 0;
  for (const ExtractPlan& plan : plans) total += plan.entry.packedSize;
  return total;
}

}  // namespace

ExitStatus runExtract(const CommandLine& line) {
  const std::string& archivePath = line.operands()[0];
  const std::string& dirPath = line.operands()[1];
  std::string error;
  NameDisplay names;
  // A bad name-display option is a usage error, reported before the archive is opened.
  if (!names.openFor(line, &error)) return FailureReport::usage(error, "extract");
  ReadOnlyArchive opened;
  if (!opened.open(archivePath, &error)) return FailureReport::fail(error);
  ArchiveFile& archive = opened.archive();

  // Every name is checked before the first file is written, so a hostile
  // archive leaves nothing behind. Files get the names as the table stores
  // them, letter case kept.
  std::vector<ExtractPlan> planned;
  // Paths are joined with '/', so names that differ only in their separator collide here.
  std::set<std::string> targets;
  const std::vector<ArchiveEntry>& entries = archive.entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    const ArchiveEntry& entry = entries[i];
    if (!entry.isFile()) continue;
    const std::string_view stored = archive.storedName(i);
    std::string why;
    std::optional<std::vector<std::string>> levels = ExtractDirectory::splitName(stored, &why);
    // Any name that cannot be split stops the command before the output directory is even opened.
    if (!levels) return FailureReport::fail("refusing entry " + names.show(stored) + ": " + why);
    // "a\b.txt" and "a/b.txt" are two entries but one file.
    if (!targets.insert(SourceTree::join(*levels, '/')).second) {
      return FailureReport::fail("two entries extract to the same file: " + names.show(stored));
    }
    planned.push_back({entry, std::move(*levels), names.show(stored)});
  }

  ExtractDirectory out;
  // Opened only after every name has passed its checks.
  if (!out.open(dirPath, &error)) return FailureReport::fail(error);
  ProgressMeter meter("extracting");
  uint64_t total = sumPacked(planned);
  uint64_t done = 0;
  // Reused for every entry, so only one entry's packed bytes are held at a time.
  std::vector<uint8_t> packed;
  for (ExtractPlan& plan : planned) {
    const std::string& shown = plan.shown;
    uint32_t realSize = plan.entry.realSize;
    uint32_t packedSize = plan.entry.packedSize;
    if (!archive.readEntry(plan.entry, packed)) {
      meter.finish();
      return FailureReport::fail("cannot read entry " + shown + ": its bytes lie outside the archive");
    }
    std::optional<ExtractedFile> file = out.createFile(plan.levels, &error);
    if (!file) {
      meter.finish();
      return FailureReport::fail(error);
    }
    std::string writeError;
    EntryInflater::Outcome outcome = EntryInflater::inflate(
        packed.data(), static_cast<uint32_t>(packed.size()), realSize,
        [&](const uint8_t* data, size_t length) { return file->write(data, length, &writeError); });
    if (!outcome.ok) {
      meter.finish();
      return FailureReport::fail(outcome.sinkFailed ? writeError : "entry " + shown + ": " + outcome.fault);
    }
    // Reached only after the entry has inflated to exactly its real size.
    if (!file->keep(&error)) {
      meter.finish();
      return FailureReport::fail(error);
    }
    // Advances by packed size, to match the total from sumPacked.
    done += packedSize;
    meter.update(done, total);
  }
  meter.finish();
  std::printf("extracted %zu files\n", planned.size());
  return ExitStatus::kSuccess;
}

ExitStatus runVerify(const CommandLine& line) {
  const std::string& archivePath = line.operands()[0];
  std::string error;
  NameDisplay names;
  if (!names.openFor(line, &error)) return FailureReport::usage(error, "verify");
  ReadOnlyArchive opened;
  if (!opened.open(archivePath, &error)) return FailureReport::fail(error);
  ArchiveFile& archive = opened.archive();

  ProgressMeter meter("verifying");
  size_t faults = 0;
  size_t index = 0;
  // Ends the progress line before printing, and names the entry from index, which the loop sets
  // before each report can run.
  auto report = [&](const ArchiveEntry&, const std::string& fault) {
    meter.finish();
    std::fprintf(stderr, "dpk: %s: %s\n", names.show(archive.storedName(index)).c_str(), fault.c_str());
    ++faults;
  };

  const std::vector<ArchiveEntry>& entries = archive.entries();
  uint64_t total = sumPacked(entries);
  uint64_t done = 0;
  std::vector<uint8_t> packed;
  for (size_t i = 0; i < entries.size(); ++i) {
    index = i;
    const ArchiveEntry& listed = entries[i];
    // The list is in key order, so a name listed twice sits next to itself;
    // lookups find only one of the two.
    if (i > 0 && entries[i - 1].key == listed.key) report(listed, "listed more than once");
    ArchiveEntry entry = listed;
    if (!archive.readEntry(entry, packed)) {
      // Tells apart an entry whose table sizes disagree from one whose bytes lie outside the file.
      report(listed, listed.packedSize > listed.storedSize
                         ? "packed size " + std::to_string(listed.packedSize) + " exceeds stored size " +
                               std::to_string(listed.storedSize)
                         : "its stored bytes lie outside the archive");
    } else {
      EntryInflater::Outcome outcome =
          EntryInflater::inflate(packed.data(), static_cast<uint32_t>(packed.size()), listed.realSize,
                                 [](const uint8_t*, size_t) { return true; });
      if (!outcome.ok) report(listed, outcome.fault);
    }
    // Advances even for a faulty entry, so the meter still reaches the total.
    done += listed.packedSize;
    meter.update(done, total);
  }
  meter.finish();
  // Every entry is checked first; any fault at all makes the exit status kFailure.
  if (faults != 0) {
    std::printf("%zu of %zu entries faulty\n", faults, entries.size());
    return ExitStatus::kFailure;
  }
  std::printf("%zu entries ok\n", entries.size());
  return ExitStatus::kSuccess;
}
