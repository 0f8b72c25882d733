#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The operating-system calls under the archive's file source, behind one seam
// so that tests can fail "the Nth write", drop a sync or stop a merge midway.
//
// Contract (every implementation):
// - A Handle names one open file: a descriptor on POSIX, a HANDLE on Windows.
//   kNoFile is never a valid handle.
// - Every call reports failure by its result (kNoFile, false or -1) and
//   leaves the reason in errno (an implementation over another API maps its
//   codes onto errno values: ENOSPC for a full disk, EACCES, ENOENT, EIO...).
// - Counts may be short: readAt and writeAt transfer at least one byte or
//   fail, except that readAt returns 0 at the end of the file. EINTR is the
//   caller's to retry.
// - The base class is the operating system's implementation; the one
//   instance of it is FileIo::system(). Nothing is installed process-wide:
//   whoever opens files (a session, a tool) is handed the instance to use.
class FileIo {
 public:
  using Handle = intptr_t;
  static constexpr Handle kNoFile = -1;

  enum class Mode {
    kRead,    // an existing file, read only
    kUpdate,  // read and write; created empty when missing, never truncated
  };

  // Advisory locks on a whole file: any number of kShared holders (readers)
  // at once, or one kExclusive holder (a writer) and nobody else.
  enum class LockMode { kShared, kExclusive };

  virtual ~FileIo() = default;

  // Opens `path` (relative to the current directory or absolute); the handle
  // is not inherited by programs the process starts. A new file is
  // readable by everyone and writable by its owner (less what the umask
  // takes away).
  virtual Handle open(const std::string& path, Mode mode);
  virtual bool close(Handle file);
  // Takes an advisory lock on the whole file without waiting: fails at once
  // (errno EWOULDBLOCK) while another handle, in any process, holds a lock
  // that conflicts with `mode`. A handle that holds a lock already has it
  // changed to `mode` (same rule). Closing the handle drops the lock.
  virtual bool lock(Handle file, LockMode mode);
  bool lockExclusive(Handle file) { return lock(file, LockMode::kExclusive); }
  virtual bool fileSize(Handle file, uint64_t* size);
  virtual int64_t readAt(Handle file, void* buffer, size_t count, uint64_t offset);
  // Grows the file when the range ends past it.
  virtual int64_t writeAt(Handle file, const void* buffer, size_t count, uint64_t offset);
  // Cuts the file to `size` bytes (not more than it holds).
  virtual bool truncate(Handle file, uint64_t size);
  // Returns once every byte written to the file so far is on the disk.
  virtual bool syncData(Handle file);
  // Copies inside the operating system, without a trip through user memory.
  // -1 with errno ENOSYS, EXDEV, EINVAL or EOPNOTSUPP means "not here":
  // callers then read and write instead (an implementation without such a
  // copy always answers ENOSYS).
  virtual int64_t copyRange(Handle in, uint64_t inOffset, Handle out, uint64_t outOffset, size_t count);

  // The operating system's implementation (never null, lives for the whole
  // process).
  static FileIo* system();
};

// Forwards every call to another FileIo; derive from it to change one call.
class FileIoWrapper : public FileIo {
 public:
  explicit FileIoWrapper(FileIo* target) : target_(target) {}

  Handle open(const std::string& path, Mode mode) override { return target_->open(path, mode); }
  bool close(Handle file) override { return target_->close(file); }
  bool lock(Handle file, LockMode mode) override { return target_->lock(file, mode); }
  bool fileSize(Handle file, uint64_t* size) override { return target_->fileSize(file, size); }
  int64_t readAt(Handle file, void* buffer, size_t count, uint64_t offset) override {
    return target_->readAt(file, buffer, count, offset);
  }
  int64_t writeAt(Handle file, const void* buffer, size_t count, uint64_t offset) override {
    return target_->writeAt(file, buffer, count, offset);
  }
  bool truncate(Handle file, uint64_t size) override { return target_->truncate(file, size); }
  bool syncData(Handle file) override { return target_->syncData(file); }
  // Not forwarded: a wrapper sees every copy as the reads and writes it is
  // made of, so "fail the Nth write" also counts copied bytes. A wrapper
  // that wants the system's copy overrides this.
  int64_t copyRange(Handle, uint64_t, Handle, uint64_t, size_t) override;

 protected:
  FileIo* target_;
};
