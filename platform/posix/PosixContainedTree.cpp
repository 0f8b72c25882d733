/*
 * Creates directories and files strictly below one opened base directory. Each path component is
 * resolved with openat or mkdirat relative to an already open descriptor, never through a full
 * path string. ContainedTree holds the base descriptor and one cached descriptor for the most
 * recent parent chain, keyed by the joined directory parts, and open() must come first. createFile
 * returns a ContainedFile that owns the new file's descriptor and a duplicate of its parent's, so
 * it can later close it, rename it within that directory or unlink it after the tree has moved on.
 * Each failure records a Step and the offending name, with errno kept from the failing call.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform/ContainedTree.h"
#include "platform/FdIo.h"

namespace {

// O_NOFOLLOW makes a symlink in place of an intermediate directory fail instead of being followed
// out of the tree; O_DIRECTORY rejects anything that is not a directory.
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

int Fd(FileIo::Handle handle) { return static_cast<int>(handle); }

// Closes the descriptor and resets it to kNoFile, so a second call does nothing.
void CloseHandle(FileIo::Handle& handle) {
  if (handle != FileIo::kNoFile) ::close(Fd(handle));
  handle = FileIo::kNoFile;
}

}  // namespace

ContainedTree::~ContainedTree() {
  dropCache();
  CloseHandle(base_);
}

void ContainedTree::dropCache() {
  CloseHandle(cached_);
  cachedKey_.clear();
}

bool ContainedTree::fail(Step step, const std::string& name) {
  failedStep_ = step;
  failedName_ = name;
  return false;
}

// The new base is opened before anything is closed, so a failed open keeps the previous base and
// cache usable.
bool ContainedTree::open(const std::string& base) {
  const int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(Step::kOpenBase, base);
  dropCache();
  CloseHandle(base_);
  base_ = fd;
  return true;
}

// Returns a borrowed descriptor for the directory holding parts.back(): base_ or cached_, owned by
// the tree and valid only until a call with other parents. For {"a","b","f"} the key is "a/b/",
// and a, then b, are entered in order.
FileIo::Handle ContainedTree::parentOf(const std::vector<std::string>& parts, Parents parents) {
  if (base_ == FileIo::kNoFile || parts.empty()) {
    errno = EINVAL;
    fail(Step::kEnterDirectory, "");
    return FileIo::kNoFile;
  }
  // A single part lives directly in the base, so no walk is made and the cache is left as it is.
  if (parts.size() == 1) return base_;
  std::string key;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    key += parts[i];
    key += '/';
  }
  if (cached_ != FileIo::kNoFile && key == cachedKey_) return cached_;
  dropCache();
  FileIo::Handle current = FileIo::kNoFile;
  int at = Fd(base_);
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    // With kCreate an existing entry (EEXIST) is accepted; the openat below still refuses it
    // unless it is a real directory.
    if (parents == Parents::kCreate && ::mkdirat(at, parts[i].c_str(), 0777) != 0 && errno != EEXIST) {
      const int error = errno;
      CloseHandle(current);
      errno = error;
      fail(Step::kMakeDirectory, parts[i]);
      return FileIo::kNoFile;
    }
    const int next = ::openat(at, parts[i].c_str(), kDirectoryFlags);
    // errno is saved before CloseHandle, whose close() could change it; the previous level is
    // closed either way, since only the deepest one is kept.
    const int error = errno;
    CloseHandle(current);
    if (next < 0) {
      errno = error;
      fail(Step::kEnterDirectory, parts[i]);
      return FileIo::kNoFile;
    }
    current = next;
    at = next;
  }
  // Every failure above has already dropped the cache, so it never holds a partial chain.
  cached_ = current;
  cachedKey_ = std::move(key);
  return cached_;
}

bool ContainedTree::makeDirectory(const std::vector<std::string>& parts) {
  const FileIo::Handle parent = parentOf(parts, Parents::kMustExist);
  if (parent == FileIo::kNoFile) return false;
  // Unlike a parent, the leaf must be new: an existing entry fails here with EEXIST.
  if (::mkdirat(Fd(parent), parts.back().c_str(), 0777) != 0) return fail(Step::kMakeDirectory, parts.back());
  return true;
}

void ContainedTree::makeWritable(const std::vector<std::string>& parts) {
  const FileIo::Handle parent = parentOf(parts, Parents::kMustExist);
  if (parent == FileIo::kNoFile) return;
  struct stat st {};
  if (::fstatat(Fd(parent), parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  // Only a regular file that lacks owner write permission is changed; its other permission bits
  // are kept by masking with 07777.
  if (!S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR) != 0) return;
  (void)::fchmodat(Fd(parent), parts.back().c_str(), (st.st_mode & 07777) | S_IWUSR, 0);
}

ContainedFile ContainedTree::createFile(const std::vector<std::string>& parts, Parents parents) {
  const FileIo::Handle parent = parentOf(parts, parents);
  if (parent == FileIo::kNoFile) return ContainedFile();
  const std::string& leaf = parts.back();
  // Opened without truncation and without blocking, so a planted FIFO or
  // device is refused before anything is done to it.
  const int fd = ::openat(Fd(parent), leaf.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    fail(Step::kCreate, leaf);
    return ContainedFile();
  }
  FileIo::Handle file = fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    CloseHandle(file);
    errno = EINVAL;
    fail(Step::kNotRegular, leaf);
    return ContainedFile();
  }
  const int flags = ::fcntl(fd, F_GETFL);
  // Blocking mode is restored before any write, and truncation comes only after the type check, so
  // a non-regular entry is never truncated.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || ::ftruncate(fd, 0) != 0) {
    const int error = errno;
    CloseHandle(file);
    errno = error;
    fail(Step::kTruncate, leaf);
    return ContainedFile();
  }
  // The file keeps its own handle on its directory, for remove().
  const int parentCopy = ::fcntl(Fd(parent), F_DUPFD_CLOEXEC, 0);
  if (parentCopy < 0) {
    const int error = errno;
    CloseHandle(file);
    errno = error;
    fail(Step::kEnterDirectory, leaf);
    return ContainedFile();
  }
  return ContainedFile(parentCopy, leaf, file);
}

ContainedFile::~ContainedFile() { reset(); }

// The moved-from object keeps no descriptors, so its destructor closes nothing.
ContainedFile::ContainedFile(ContainedFile&& other) noexcept
    : parent_(std::exchange(other.parent_, FileIo::kNoFile)),
      leaf_(std::move(other.leaf_)),
      file_(std::exchange(other.file_, FileIo::kNoFile)) {}

ContainedFile& ContainedFile::operator=(ContainedFile&& other) noexcept {
  if (this != &other) {
    reset();
    parent_ = std::exchange(other.parent_, FileIo::kNoFile);
    leaf_ = std::move(other.leaf_);
    file_ = std::exchange(other.file_, FileIo::kNoFile);
  }
  return *this;
}

void ContainedFile::reset() {
  CloseHandle(file_);
  CloseHandle(parent_);
}

bool ContainedFile::write(const void* data, size_t size) {
  if (file_ == FileIo::kNoFile) {
    errno = EBADF;
    return false;
  }
  return WriteAll(Fd(file_), data, size);
}

// Closes only the file; parent_ and leaf_ stay for renameTo or remove. An already closed file
// counts as success.
bool ContainedFile::close() {
  const int fd = Fd(std::exchange(file_, FileIo::kNoFile));
  return fd < 0 || ::close(fd) == 0;
}

// Unlinks the name last known, relative to the duplicated parent, and ignores failure.
void ContainedFile::remove() {
  CloseHandle(file_);
  if (parent_ != FileIo::kNoFile) (void)::unlinkat(Fd(parent_), leaf_.c_str(), 0);
  CloseHandle(parent_);
}

// The file is closed first, so a failed rename still leaves it closed. An existing target that is
// not a regular file (directory, symlink, FIFO) is refused with EEXIST; a regular one is replaced.
bool ContainedFile::renameTo(const std::string& leaf) {
  if (!close()) return false;
  if (parent_ == FileIo::kNoFile) {
    errno = EBADF;
    return false;
  }
  struct stat st {};
  if (::fstatat(Fd(parent_), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
    errno = EEXIST;
    return false;
  }
  if (::renameat(Fd(parent_), leaf_.c_str(), Fd(parent_), leaf.c_str()) != 0) return false;
  leaf_ = leaf;
  return true;
}

// Hands the open file to the caller, who must close it; parent_ stays and is closed by reset().
FileIo::Handle ContainedFile::release() { return std::exchange(file_, FileIo::kNoFile); }

int ContainedFile::releaseDescriptor() { return Fd(release()); }
