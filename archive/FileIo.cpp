/*
 * Implements the default FileIo by forwarding each call to the matching POSIX function. The
 * process-wide instance is kept in an atomic pointer, which falls back to one static POSIX
 * instance when nothing is installed.
 */
#include "archive/FileIo.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

// O_CLOEXEC is added to every open, so descriptors do not pass to programs started through exec.
int FileIo::open(const char* path, int flags, mode_t mode) { return ::open(path, flags | O_CLOEXEC, mode); }

int FileIo::close(int fd) { return ::close(fd); }

int FileIo::lockExclusive(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB); }

int FileIo::fileSize(int fd, uint64_t* size) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return -1;
  *size = static_cast<uint64_t>(info.st_size);
  return 0;
}

ssize_t FileIo::pread(int fd, void* buffer, size_t count, off_t offset) { return ::pread(fd, buffer, count, offset); }

ssize_t FileIo::pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  return ::pwrite(fd, buffer, count, offset);
}

int FileIo::fdatasync(int fd) { return ::fdatasync(fd); }

ssize_t FileIo::copyFileRange(int fdIn, off_t inOffset, int fdOut, off_t outOffset, size_t count) {
  // Copied into locals because copy_file_range advances the offsets it is given; the descriptors'
  // own file positions stay where they are.
  loff_t in = inOffset, out = outOffset;
  return ::copy_file_range(fdIn, &in, fdOut, &out, count, 0);
}

ssize_t FileIoWrapper::copyFileRange(int, off_t, int, off_t, size_t) {
  errno = ENOSYS;
  return -1;
}

namespace {
std::atomic<FileIo*> installed{nullptr};
}  // namespace

FileIo* FileIo::posix() {
  static FileIo instance;
  return &instance;
}

FileIo* FileIo::current() {
  FileIo* io = installed.load();
  return io != nullptr ? io : posix();
}

void FileIo::install(FileIo* io) { installed.store(io); }
