/*
 * Writes a file under a temporary name in its target's directory and renames it into place, so the
 * target holds either its old contents or the new ones. AtomicFileWriter needs create, then write,
 * then commit; each failure records its step and errno for describeFailure, and the destructor
 * removes a temporary that was never committed. WriteFileAtomically runs that sequence for a
 * buffer; ReplaceFileAtomically only renames and syncs the directory.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/AtomicFile.h"
#include "platform/FdIo.h"
#include "platform/TraceHook.h"
#include "platform/UniqueFd.h"

namespace {

int Fd(FileIo::Handle file) { return static_cast<int>(file); }

// The directory part of `path` ("." when it has none).
std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool SyncDirectoryOf(const std::string& path) {
  UniqueFd dir(::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return dir.valid() && ::fsync(dir.get()) == 0;
}

// Each phrase reads with the file name after it, as in "rename into NAME: reason".
const char* StepText(AtomicFileWriter::Step step) {
  switch (step) {
    case AtomicFileWriter::Step::kNone:
      return "nothing failed for";
    case AtomicFileWriter::Step::kCreate:
      return "create a temporary file for";
    case AtomicFileWriter::Step::kWrite:
      return "write";
    case AtomicFileWriter::Step::kSync:
      return "sync";
    case AtomicFileWriter::Step::kClose:
      return "close";
    case AtomicFileWriter::Step::kRename:
      return "rename into";
    case AtomicFileWriter::Step::kSyncDirectory:
      return "sync the directory of";
  }
  return "?";
}

}  // namespace

AtomicFileWriter::AtomicFileWriter(std::string target, Permissions permissions)
    : target_(std::move(target)), permissions_(permissions) {}

AtomicFileWriter::~AtomicFileWriter() {
  if (file_ != FileIo::kNoFile) ::close(Fd(file_));
  // A temporary that was never renamed into place is removed; after a commit it is the target and
  // stays.
  if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
}

// Keeps errno from the failing call and returns false, so callers can write return fail(step).
bool AtomicFileWriter::fail(Step step) {
  failedStep_ = step;
  error_ = errno;
  return false;
}

bool AtomicFileWriter::create() {
  if (target_.empty() || target_.back() == '/') {
    errno = EINVAL;
    return fail(Step::kCreate);
  }
  const size_t slash = target_.rfind('/');
  const std::string leaf = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  // "data/list.txt" gives "data/.list.txt.tmp-XXXXXX" in the same directory, so the later rename
  // stays on one file system.
  std::string pattern = target_.substr(0, slash == std::string::npos ? 0 : slash + 1) + "." + leaf + ".tmp-XXXXXX";
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return fail(Step::kCreate);
  file_ = fd;
  temporary_ = pattern;
  // mkostemp makes the file private.
  mode_t mode = 0644;
  if (permissions_ == Permissions::kNewFile) {
    // The umask can only be read by setting it, so it is put back at once; with umask 022 the mode
    // is 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  if (::fchmod(fd, mode) != 0) return fail(Step::kCreate);
  return true;
}

bool AtomicFileWriter::write(const void* data, size_t size) {
  if (file_ == FileIo::kNoFile) {
    errno = EBADF;
    return fail(Step::kWrite);
  }
  return WriteAll(Fd(file_), data, size) || fail(Step::kWrite);
}

void AtomicFileWriter::releaseHandle() {
  if (file_ != FileIo::kNoFile) ::close(Fd(file_));
  file_ = FileIo::kNoFile;
}

bool AtomicFileWriter::commit() {
  if (temporary_.empty() || committed_) {
    errno = EINVAL;
    return fail(Step::kRename);
  }
  if (file_ != FileIo::kNoFile) {
    // The data reaches the disk before the rename makes the target name point to it.
    if (::fsync(Fd(file_)) != 0) return fail(Step::kSync);
    const int fd = Fd(file_);
    // Cleared before closing, so the destructor never closes the descriptor a second time, whether
    // or not close succeeds.
    file_ = FileIo::kNoFile;
    if (::close(fd) != 0) return fail(Step::kClose);
  }
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0) return fail(Step::kRename);
  // Set before the directory sync: after the rename the temporary name is gone, so a failed sync
  // leaves the destructor nothing to unlink.
  committed_ = true;
  if (!SyncDirectoryOf(target_)) return fail(Step::kSyncDirectory);
  return true;
}

std::string AtomicFileWriter::describeFailure() const {
  const std::string& name =
      failedStep_ == Step::kCreate || failedStep_ == Step::kRename || failedStep_ == Step::kSyncDirectory ? target_
                                                                                                          : temporary_;
  return std::string(StepText(failedStep_)) + " " + name + ": " + std::strerror(error_);
}

bool WriteFileAtomically(const std::string& path, const uint8_t* data, size_t size) {
  AtomicFileWriter writer(path, AtomicFileWriter::Permissions::kPublicRead);
  if (writer.create() && writer.write(data, size) && writer.commit()) return true;
  TraceHook("%s", writer.describeFailure().c_str());
  // True also when only the directory sync failed, since the file is in place by then.
  return writer.committed();
}

bool ReplaceFileAtomically(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    TraceHook("rename %s to %s: %s", from.c_str(), to.c_str(), std::strerror(errno));
    return false;
  }
  // The rename has happened; a failed directory sync only weakens durability.
  if (!SyncDirectoryOf(to)) TraceHook("fsync directory of %s: %s", to.c_str(), std::strerror(errno));
  return true;
}
