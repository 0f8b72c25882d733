#include <sys/stat.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "archive/FileArchiveSource.h"
#include "archive/MemoryArchiveFile.h"
#include "archive/WritableArchive.h"
#include "tools/DpkCommands.h"
#include "tools/FailureReport.h"
#include "tools/OutputFile.h"
#include "tools/ProgressMeter.h"

namespace {

// Opening for update creates a missing file; the tool must not leave an
// empty file behind for a mistyped name, so the archive has to exist first.
bool isExistingFile(const std::string& path, std::string* error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = "no archive file " + FailureReport::printable(path);
    return false;
  }
  return true;
}

// Loads the whole file at `path` into `patch` and opens it, as the patch
// pass does with a downloaded archive patch.
bool loadPatch(const std::string& path, MemoryArchiveFile& patch, std::string* error) {
  FileArchiveSource file;
  if (!file.openForRead(path)) {
    *error = "cannot open patch " + FailureReport::printable(path);
    return false;
  }
  constexpr uint32_t kChunk = 1 << 20;
  uint32_t size = file.size();
  patch.source().reserve(size);
  for (uint32_t offset = 0; offset < size;) {
    uint32_t length = std::min(kChunk, size - offset);
    const uint8_t* bytes = file.read(offset, length);
    if (bytes == nullptr || !patch.source().append(bytes, length)) {
      *error = "cannot read patch " + FailureReport::printable(path);
      return false;
    }
    offset += length;
  }
  if (!patch.open()) {
    *error = FailureReport::printable(path) + " is not a readable archive patch";
    return false;
  }
  return true;
}

}  // namespace

ExitStatus runMerge(const CommandLine& line) {
  const std::vector<std::string>& operands = line.operands();
  const std::string& archivePath = operands[0];
  std::string error;
  if (!isExistingFile(archivePath, &error)) return FailureReport::fail(error);

  // The patches are registered before the archive is opened, in the order
  // named, as the patch pass does.
  std::vector<std::unique_ptr<MemoryArchiveFile>> patches;
  WritableArchive archive;
  for (size_t i = 1; i < operands.size(); ++i) {
    auto patch = std::make_unique<MemoryArchiveFile>();
    if (!loadPatch(operands[i], *patch, &error)) return FailureReport::fail(error);
    archive.addPatch(patch.get());
    patches.push_back(std::move(patch));
  }
  if (!archive.openForUpdate(archivePath)) {
    return FailureReport::fail("cannot open " + FailureReport::printable(archivePath) + " as an archive for update");
  }
  ProgressMeter meter("merging");
  if (!archive.merge(&meter)) {
    meter.finish();
    return FailureReport::fail("merge into " + FailureReport::printable(archivePath) +
                               " failed; the archive keeps its old table");
  }
  meter.finish();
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
  if (!isExistingFile(archivePath, &error)) return FailureReport::fail(error);
  WritableArchive archive;
  if (!archive.openForUpdate(archivePath)) {
    return FailureReport::fail("cannot open " + FailureReport::printable(archivePath) + " as an archive");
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
    return FailureReport::fail("compaction of " + FailureReport::printable(archivePath) + " failed");
  }
  meter.finish();
  if (!out.commit(&error)) return FailureReport::fail(error);
  std::printf("compacted %s into %s\n", FailureReport::printable(archivePath).c_str(),
              FailureReport::printable(outPath).c_str());
  return ExitStatus::kSuccess;
}
