#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// The operating-system calls under FileArchiveSource, behind one seam so that
// tests can fail "the Nth write", drop a sync or stop a merge midway. The
// default forwards to POSIX; every call keeps the POSIX contract (result -1
// with errno set on failure).
//
// A source takes the process-wide instance when it opens a file, unless it
// was given one of its own (FileArchiveSource::setIo), and keeps it until it
// closes the file. Replacing the
// process-wide instance is not thread-safe; tests do it before they start any
// work.
class FileIo {
 public:
  virtual ~FileIo() = default;

  virtual int open(const char* path, int flags, mode_t mode);
  virtual int close(int fd);
  virtual int lockExclusive(int fd);  // flock(LOCK_EX | LOCK_NB)
  virtual int fileSize(int fd, uint64_t* size);  // fstat
  virtual ssize_t pread(int fd, void* buffer, size_t count, off_t offset);
  virtual ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset);
  virtual int fdatasync(int fd);
  // copy_file_range: copies inside the kernel, without a trip through user
  // memory. A result of -1 with errno ENOSYS, EXDEV, EINVAL or EOPNOTSUPP
  // means "not here": callers then read and write instead.
  virtual ssize_t copyFileRange(int fdIn, off_t inOffset, int fdOut, off_t outOffset, size_t count);

  // The POSIX implementation (never null, lives for the whole process).
  static FileIo* posix();

  // The instance new sources use. `install(nullptr)` restores POSIX.
  static FileIo* current();
  static void install(FileIo* io);
};

// Forwards every call to another FileIo; derive from it to change one call.
class FileIoWrapper : public FileIo {
 public:
  explicit FileIoWrapper(FileIo* target) : target_(target) {}

  int open(const char* path, int flags, mode_t mode) override { return target_->open(path, flags, mode); }
  int close(int fd) override { return target_->close(fd); }
  int lockExclusive(int fd) override { return target_->lockExclusive(fd); }
  int fileSize(int fd, uint64_t* size) override { return target_->fileSize(fd, size); }
  ssize_t pread(int fd, void* buffer, size_t count, off_t offset) override {
    return target_->pread(fd, buffer, count, offset);
  }
  ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) override {
    return target_->pwrite(fd, buffer, count, offset);
  }
  int fdatasync(int fd) override { return target_->fdatasync(fd); }
  // Not forwarded: a wrapper sees every copy as the reads and writes it is
  // made of, so "fail the Nth write" also counts copied bytes. A wrapper
  // that wants the kernel copy overrides this.
  ssize_t copyFileRange(int, off_t, int, off_t, size_t) override;

 protected:
  FileIo* target_;
};
