#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/ArchiveSource.h"
#include "platform/FileIo.h"

// An archive source over a file on disk, with positioned writes for the main
// archive and for compaction output. The file is locked (advisory,
// non-blocking) for as long as it is held: shared when opened for reading, so
// readers run side by side, exclusive when opened for update, so an updater
// has the file to itself. An opener whose lock conflicts - in this process
// or another - fails instead of waiting.
// Sizes and offsets are 32-bit: a file of 4 GiB or more is refused at open.
//
// Writes are not synced one by one: a writer that needs its bytes on the disk
// calls sync(), which returns once everything written so far is durable.
// One thread at a time; not copyable.
class FileArchiveSource : public ArchiveSource {
 public:
  FileArchiveSource();
  ~FileArchiveSource() override;
  FileArchiveSource(const FileArchiveSource&) = delete;
  FileArchiveSource& operator=(const FileArchiveSource&) = delete;

  // Opens an existing file for reading. On failure returns false and the
  // source is left as it was (a held file stays held). On success any file
  // held before is closed first.
  [[nodiscard]] bool openForRead(const std::string& path);

  // Opens a file for reading and writing, creating it empty when it is
  // missing and never truncating it. Failure as for openForRead.
  [[nodiscard]] bool openForUpdate(const std::string& path);

  // Why the last failed open failed. kHeldForUpdate and kHeldForReading
  // name what the other holder of the lock is doing, as far as the lock
  // shows it; openError() is the errno value of the failed call.
  enum class OpenFailure { kNone, kOpen, kHeldForUpdate, kHeldForReading, kSize, kTooLarge };
  OpenFailure openFailure() const { return openFailure_; }
  int openError() const { return openError_; }

  // The errno value of the last failed read, write, copy or sync (0 when
  // none failed), so a caller can tell a full disk from other failures.
  int lastError() const { return lastError_; }

  // Releases the file and its lock; the size drops to 0. Does nothing when no
  // file is held.
  void close();
  bool isOpen() const { return file_ != FileIo::kNoFile; }
  // The held file's handle (kNoFile when none), for a view of it; it stays
  // this source's.
  FileIo::Handle handle() const { return file_; }

  uint32_t size() const override { return size_; }
  const FileArchiveSource* backingFile() const override { return isOpen() ? this : nullptr; }

  // Reads into the source's one buffer; see ArchiveSource::read. A short read
  // from the operating system yields null.
  const uint8_t* read(uint32_t offset, uint32_t length) override;

  // Reads `length` bytes at `offset` straight into `out`, which must hold
  // them, without passing through the source's buffer. False when no file is
  // held, the range is not inside the file or the system reads short; `out`
  // may then hold part of the bytes.
  [[nodiscard]] bool readInto(uint32_t offset, uint32_t length, uint8_t* out);

  // Writes `length` bytes at `offset`, growing the file when the range ends
  // past it. False when no file is held, when offset + length would pass
  // 0xFFFFFFFF, or when the system writes fewer bytes (the size then stays as
  // it was; bytes that reached the file stay there).
  [[nodiscard]] bool write(uint32_t offset, const void* data, uint32_t length);

  // Copies `length` bytes at `offset` of `from` to `to` in this file inside
  // the kernel, growing the file as write does. kUnsupported when the system
  // cannot copy between these files (the caller then reads and writes; part
  // of the range may already be copied), kFailed on any other failure or a
  // range outside `from` or past 0xFFFFFFFF.
  enum class CopyResult { kDone, kUnsupported, kFailed };
  [[nodiscard]] CopyResult copyFrom(const FileArchiveSource& from, uint32_t offset, uint32_t to, uint32_t length);

  // Cuts the file back to `size` bytes, which must not be more than it
  // holds. False when no file is held, `size` is larger, or the system
  // fails (the size then stays as it was).
  [[nodiscard]] bool truncate(uint32_t size);
  // truncate and sync as the cleanup after a failed write: the cause of that
  // failure (lastError, the thread's failure note) stays what it was.
  [[nodiscard]] bool cutBackAfterFailure(uint32_t size);

  // Makes every byte written so far durable. False on failure or
  // when no file is held.
  [[nodiscard]] bool sync();

  // Routes this source's system calls through `io` (not owned; null means
  // FileIo::system()). Takes effect for the next open; call it while the
  // source is closed.
  void setIo(FileIo* io);
  // The instance given with setIo (null when none).
  FileIo* ioOverride() const { return ownIo_; }

 private:
  [[nodiscard]] bool openWith(const std::string& path, FileIo::Mode mode);
  [[nodiscard]] bool failOpen(OpenFailure failure, int error);

  FileIo* ownIo_ = nullptr;  // set by setIo; null means FileIo::system()
  FileIo* io_ = nullptr;     // the instance in use while a file is held
  FileIo::Handle file_ = FileIo::kNoFile;
  uint32_t size_ = 0;
  std::vector<uint8_t> buffer_;
  OpenFailure openFailure_ = OpenFailure::kNone;
  int openError_ = 0;
  int lastError_ = 0;
};
