/*
 * Opens an archive file for reading and reads its header and table, turning each failure into a
 * one-line reason. open goes through openFile, which refuses a directory before opening, and then
 * has archive_ read from file_. When that read fails, describeNotArchive checks the size and magic
 * to say why. The describe methods clear the FailureReport trace whenever their own line already
 * gives the whole reason.
 */
#include "tools/ReadOnlyArchive.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "archive/ArchiveFormat.h"
#include "tools/FailureReport.h"

namespace F = ArchiveFormat;

std::string ReadOnlyArchive::describeOpenFailure(const std::string& path, const FileArchiveSource& file) {
  const std::string shown = FailureReport::printable(path);
  // The reason is said here in full, so the trace of the same failure would
  // only repeat it.
  FailureReport::clearTrace();
  struct stat st {};
  // Checked before the recorded open failure, so a directory gets its own wording whatever
  // openForRead noted.
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return shown + " is a directory, not an archive";
  switch (file.openFailure()) {
    case FileArchiveSource::OpenFailure::kHeldForUpdate:
      return "cannot open " + shown + ": held by another process that is updating it";
    case FileArchiveSource::OpenFailure::kHeldForReading:
      return "cannot open " + shown + ": held by another process that is reading it";
    case FileArchiveSource::OpenFailure::kTooLarge:
      return "cannot open " + shown + ": it is 4 GiB or larger, past what archive offsets reach";
    case FileArchiveSource::OpenFailure::kOpen:
    case FileArchiveSource::OpenFailure::kSize:
      return "cannot open " + shown + ": " + std::strerror(file.openError());
    case FileArchiveSource::OpenFailure::kNone:
      break;
  }
  // With no reason recorded by the file, the current errno supplies the message.
  return "cannot open " + shown + ": " + std::strerror(errno);
}

std::string ReadOnlyArchive::describeNotArchive(const std::string& path, ArchiveSource& file) {
  const std::string shown = FailureReport::printable(path);
  if (file.size() < F::kHeaderSize) {
    FailureReport::clearTrace();
    return shown + " is not an archive: too short for a header (" + std::to_string(file.size()) + " bytes)";
  }
  const uint8_t* magic = file.read(0, F::kMagicSize);
  if (magic == nullptr || std::memcmp(magic, F::kMagic, F::kMagicSize) != 0) {
    FailureReport::clearTrace();
    return shown + " is not an archive: no archive magic";
  }
  // Size and magic are sound, so the trace is kept to tell what in the table is damaged.
  return shown + " is not a readable archive";
}

bool ReadOnlyArchive::openFile(const std::string& path, std::string* error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    *error = describeOpenFailure(path, file_);
    return false;
  }
  if (!file_.openForRead(path)) {
    *error = describeOpenFailure(path, file_);
    return false;
  }
  return true;
}

bool ReadOnlyArchive::open(const std::string& path, std::string* error) {
  if (!openFile(path, error)) return false;
  archive_.keepStoredNames(true);
  if (!archive_.open(&file_)) {
    *error = describeNotArchive(path, file_);
    // Closing the archive before its file leaves the whole object closed, as open promises on
    // failure.
    archive_.close();
    file_.close();
    return false;
  }
  return true;
}
