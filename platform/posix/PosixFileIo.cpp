/*
 * Implements FileIo on POSIX descriptors: a Handle carries the integer descriptor, and each method
 * forwards to one system call, reporting failure as false or -1 with errno set. Positional reads
 * and writes leave the file offset alone, so one handle can serve several offsets. system()
 * returns one shared instance.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/FileIo.h"

namespace {
int Fd(FileIo::Handle file) { return static_cast<int>(file); }
}  // namespace

FileIo::Handle FileIo::open(const std::string& path, Mode mode) {
  // Write mode creates the file with mode 0644 (before umask) but never truncates it.
  const int flags = mode == Mode::kRead ? O_RDONLY : O_RDWR | O_CREAT;
  return ::open(path.c_str(), flags | O_CLOEXEC, 0644);
}

bool FileIo::close(Handle file) { return ::close(Fd(file)) == 0; }

bool FileIo::lock(Handle file, LockMode mode) {
  // With LOCK_NB a conflicting lock fails at once instead of waiting.
  return ::flock(Fd(file), (mode == LockMode::kShared ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0;
}

bool FileIo::fileSize(Handle file, uint64_t* size) {
  struct stat info {};
  if (::fstat(Fd(file), &info) != 0) return false;
  *size = static_cast<uint64_t>(info.st_size);
  return true;
}

int64_t FileIo::readAt(Handle file, void* buffer, size_t count, uint64_t offset) {
  return ::pread(Fd(file), buffer, count, static_cast<off_t>(offset));
}

int64_t FileIo::writeAt(Handle file, const void* buffer, size_t count, uint64_t offset) {
  return ::pwrite(Fd(file), buffer, count, static_cast<off_t>(offset));
}

bool FileIo::truncate(Handle file, uint64_t size) { return ::ftruncate(Fd(file), static_cast<off_t>(size)) == 0; }

bool FileIo::syncData(Handle file) { return ::fdatasync(Fd(file)) == 0; }

// Only the local offset copies advance, so neither descriptor's position moves; fewer than count
// bytes may be copied.
int64_t FileIo::copyRange(Handle in, uint64_t inOffset, Handle out, uint64_t outOffset, size_t count) {
  loff_t from = static_cast<loff_t>(inOffset), to = static_cast<loff_t>(outOffset);
  return ::copy_file_range(Fd(in), &from, Fd(out), &to, count, 0);
}

// The wrapper offers no kernel copy and always answers -1 with ENOSYS.
int64_t FileIoWrapper::copyRange(Handle, uint64_t, Handle, uint64_t, size_t) {
  errno = ENOSYS;
  return -1;
}

FileIo* FileIo::system() {
  static FileIo instance;
  return &instance;
}
