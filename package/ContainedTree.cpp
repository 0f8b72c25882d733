/*
 * Creates directories and files below a base directory descriptor, using mkdirat, fstatat,
 * fchmodat and openat relative to the parent directory's descriptor. parentOf walks every
 * component but the last with O_NOFOLLOW and caches the descriptor it reaches under the joined
 * component names. The public methods therefore only ever act on the last name, relative to that
 * descriptor. open must succeed first; until then parentOf fails with EINVAL.
 */
#include "package/ContainedTree.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace {
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
}  // namespace

bool ContainedTree::open(const char* base) {
  // The base itself is opened without O_NOFOLLOW, so a base given as a symlink is followed once;
  // containment starts below it.
  UniqueFd fd(::open(base, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return false;
  base_ = std::move(fd);
  cachedKey_.clear();
  cachedFd_.reset();
  return true;
}

int ContainedTree::parentOf(const std::vector<std::string>& parts) {
  if (!base_.valid() || parts.empty()) {
    errno = EINVAL;
    return -1;
  }
  if (parts.size() == 1) return base_.get();
  std::string key;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    key += parts[i];
    key += '/';
  }
  // For parts ["a","b","f"] the key is "a/b/". A one-part path never reaches the cache and uses
  // the base directly.
  if (cachedFd_.valid() && key == cachedKey_) return cachedFd_.get();
  // The cache is cleared before walking, so a failed walk leaves no stale descriptor behind.
  cachedFd_.reset();
  cachedKey_.clear();
  UniqueFd current;
  int at = base_.get();
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    UniqueFd next(::openat(at, parts[i].c_str(), kDirectoryFlags));
    // A symlink or non-directory component makes openat fail under O_NOFOLLOW|O_DIRECTORY, which
    // stops the walk with errno set.
    if (!next.valid()) return -1;
    current = std::move(next);
    at = current.get();
  }
  cachedFd_ = std::move(current);
  cachedKey_ = std::move(key);
  return cachedFd_.get();
}

bool ContainedTree::makeDirectory(const std::vector<std::string>& parts) {
  const int parent = parentOf(parts);
  if (parent < 0) return false;
  return ::mkdirat(parent, parts.back().c_str(), 0777) == 0;
}

void ContainedTree::makeWritable(const std::vector<std::string>& parts) {
  const int parent = parentOf(parts);
  if (parent < 0) return;
  struct stat st {};
  if (::fstatat(parent, parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  // Only a regular file lacking owner write gains the bit; its other permission bits are kept.
  if (!S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR) != 0) return;
  (void)::fchmodat(parent, parts.back().c_str(), (st.st_mode & 07777) | S_IWUSR, 0);
}

UniqueFd ContainedTree::createFile(const std::vector<std::string>& parts) {
  const int parent = parentOf(parts);
  if (parent < 0) return UniqueFd();
  // O_NONBLOCK keeps a planted FIFO from blocking the open; only regular
  // files are accepted afterwards.
  UniqueFd fd(::openat(parent, parts.back().c_str(),
                       O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  if (!fd.valid()) return fd;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return UniqueFd();
  }
  const int flags = ::fcntl(fd.get(), F_GETFL);
  // Blocking mode is restored once the descriptor is known to be a regular file, so later writes
  // behave normally.
  if (flags >= 0) (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}
