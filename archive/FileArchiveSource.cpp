/*
 * Holds one archive file through a FileIo instance, locked for as long as it is open, and serves
 * positioned reads, writes, in-kernel copies, truncation and syncs on it. Both open calls go
 * through openWith. It opens, locks and sizes the file, and only then swaps it in for any file
 * held before; each failed step closes the new descriptor and records its cause through failOpen.
 * The tracked size_ bounds every read range and copy source range, and it grows only after a write
 * or copy completes in full. Failed operations set lastError_ and the thread's failure note, and
 * cutBackAfterFailure keeps both across its own cleanup.
 */
#include "archive/FileArchiveSource.h"

#include <cerrno>
#include <cstring>

#include "archive/ArchiveFormat.h"
#include "platform/FailureNote.h"
#include "platform/TraceHook.h"

FileArchiveSource::FileArchiveSource() = default;

FileArchiveSource::~FileArchiveSource() { close(); }

// Only stored here; openWith reads it at the next open, so a source that is already open keeps the
// instance it opened with.
void FileArchiveSource::setIo(FileIo* io) { ownIo_ = io; }

bool FileArchiveSource::openForRead(const std::string& path) { return openWith(path, FileIo::Mode::kRead); }

bool FileArchiveSource::openForUpdate(const std::string& path) { return openWith(path, FileIo::Mode::kUpdate); }

// Leaves any held file and its size untouched, and returns false so that each failure path can
// return its result directly.
bool FileArchiveSource::failOpen(OpenFailure failure, int error) {
  openFailure_ = failure;
  openError_ = error;
  return false;
}

bool FileArchiveSource::openWith(const std::string& path, FileIo::Mode mode) {
  FileIo* io = ownIo_ != nullptr ? ownIo_ : FileIo::system();
  const FileIo::Handle fd = io->open(path, mode);
  if (fd == FileIo::kNoFile) {
    // Taken at once, because TraceHook and strerror may change errno before it is recorded.
    const int error = errno;
    TraceHook("archive: cannot open %s: %s", path.c_str(), std::strerror(error));
    NoteFailureErrno(error);
    return failOpen(OpenFailure::kOpen, error);
  }
  const bool reading = mode == FileIo::Mode::kRead;
  // Shared when opened for reading and exclusive when opened for update.
  if (!io->lock(fd, reading ? FileIo::LockMode::kShared : FileIo::LockMode::kExclusive)) {
    const int error = errno;
    // A reader is kept out only by an updater. An updater is kept out by
    // either; if a shared lock would be granted, only readers hold it. (The
    // probe is made on our own descriptor, which is closed right after.)
    const bool updater = reading || !io->lock(fd, FileIo::LockMode::kShared);
    TraceHook("archive: %s is held by another process that is %s it", path.c_str(), updater ? "updating" : "reading");
    // These two codes mean the lock conflicts with another holder; any other errno is reported as
    // it is.
    if (error == EWOULDBLOCK || error == EAGAIN) {
      NoteFailure("held by another process");
    } else {
      NoteFailureErrno(error);
    }
    io->close(fd);
    return failOpen(updater ? OpenFailure::kHeldForUpdate : OpenFailure::kHeldForReading, error);
  }
  uint64_t length = 0;
  if (!io->fileSize(fd, &length)) {
    const int error = errno;
    TraceHook("archive: cannot size %s: %s", path.c_str(), std::strerror(error));
    NoteFailureErrno(error);
    io->close(fd);
    return failOpen(OpenFailure::kSize, error);
  }
  // For example, a length of 0x100000000 bytes is refused with EFBIG, while 0xFFFFFFFF bytes still
  // fits size_.
  if (length > 0xFFFFFFFFu) {
    // Offsets are 32-bit: a larger file cannot be addressed safely.
    TraceHook("archive: %s is 4 GiB or larger", path.c_str());
    NoteFailure("4 GiB or larger");
    io->close(fd);
    return failOpen(OpenFailure::kTooLarge, EFBIG);
  }
  // The old file is closed only here, after the new one has passed every check, so a failed open
  // leaves the earlier file held.
  close();
  io_ = io;
  file_ = fd;
  size_ = static_cast<uint32_t>(length);
  openFailure_ = OpenFailure::kNone;
  openError_ = 0;
  lastError_ = 0;
  return true;
}

void FileArchiveSource::close() {
  if (file_ != FileIo::kNoFile) {
    // Closing also drops the lock.
    io_->close(file_);
  }
  // Reset even when nothing was held, so that size() is 0 and every read fails after close.
  file_ = FileIo::kNoFile;
  io_ = nullptr;
  size_ = 0;
}

const uint8_t* FileArchiveSource::read(uint32_t offset, uint32_t length) {
  if (!ArchiveFormat::rangeInside(offset, length, size_)) return nullptr;
  if (file_ == FileIo::kNoFile) return nullptr;
  // Keep capacity between reads; a larger read grows the buffer without
  // clearing bytes that are overwritten next anyway.
  if (buffer_.size() < length) buffer_.resize(length);
  // An empty vector may have no data pointer, so one byte is kept so that a zero-length read in
  // range still returns a non-null address.
  if (buffer_.empty()) buffer_.resize(1);
  // The next read replaces these bytes, and a read larger than any before may move the buffer.
  return readInto(offset, length, buffer_.data()) ? buffer_.data() : nullptr;
}

bool FileArchiveSource::readInto(uint32_t offset, uint32_t length, uint8_t* out) {
  if (!ArchiveFormat::rangeInside(offset, length, size_)) return false;
  if (file_ == FileIo::kNoFile) return false;
  uint32_t done = 0;
  while (done < length) {
    int64_t got = io_->readAt(file_, out + done, length - done, uint64_t{offset} + done);
    // An interrupted call moved no bytes here and is simply retried.
    if (got < 0 && errno == EINTR) continue;
    // A result of zero means the file ended before `length` bytes, which is recorded as EIO.
    if (got <= 0) {
      lastError_ = got < 0 ? errno : EIO;
      if (got < 0) {
        TraceHook("archive: read failed: %s", std::strerror(errno));
        NoteFailureErrno(errno);
      } else {
        NoteFailure("the file ended early");
      }
      return false;
    }
    // Short reads continue where they stopped: with length 100 and 60 bytes returned, the next
    // call asks for 40 bytes at offset + 60.
    done += static_cast<uint32_t>(got);
  }
  return true;
}

bool FileArchiveSource::write(uint32_t offset, const void* data, uint32_t length) {
  if (file_ == FileIo::kNoFile) return false;
  // Refuses ranges that would end past 0xFFFFFFFF: offset 0xFFFFFFF0 with length 0x20 leaves room
  // for only 0x0F bytes.
  if (length > 0xFFFFFFFFu - offset) return false;
  const auto* bytes = static_cast<const uint8_t*>(data);
  uint32_t done = 0;
  while (done < length) {
    int64_t put = io_->writeAt(file_, bytes + done, length - done, uint64_t{offset} + done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      lastError_ = put < 0 ? errno : EIO;
      TraceHook("archive: write failed: %s", put < 0 ? std::strerror(errno) : "nothing written");
      // A write that takes nothing is the disk being full.
      NoteFailureErrno(put < 0 ? errno : ENOSPC);
      return false;
    }
    done += static_cast<uint32_t>(put);
  }
  // Cannot wrap, because of the check above; a write that ends inside the file leaves size_
  // unchanged.
  if (offset + length > size_) size_ = offset + length;
  return true;
}

FileArchiveSource::CopyResult FileArchiveSource::copyFrom(const FileArchiveSource& from, uint32_t offset, uint32_t to,
                                                          uint32_t length) {
  // The copy runs through this destination's io_, even when `from` opened with another instance.
  if (file_ == FileIo::kNoFile || from.file_ == FileIo::kNoFile) return CopyResult::kFailed;
  if (!ArchiveFormat::rangeInside(offset, length, from.size_)) return CopyResult::kFailed;
  if (length > 0xFFFFFFFFu - to) return CopyResult::kFailed;
  uint32_t done = 0;
  while (done < length) {
    int64_t put = io_->copyRange(from.file_, uint64_t{offset} + done, file_, uint64_t{to} + done, length - done);
    if (put < 0 && errno == EINTR) continue;
    // Reported as unsupported, with lastError_ and the failure note untouched; bytes copied by
    // earlier rounds stay in place.
    if (put < 0 && (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP))
      return CopyResult::kUnsupported;
    if (put <= 0) {
      // Zero: the source ended early, which its size says it cannot.
      lastError_ = put < 0 ? errno : EIO;
      TraceHook("archive: copy failed: %s", put < 0 ? std::strerror(errno) : "source ended early");
      if (put < 0) {
        NoteFailureErrno(errno);
      } else {
        NoteFailure("the file ended early");
      }
      return CopyResult::kFailed;
    }
    done += static_cast<uint32_t>(put);
  }
  if (to + length > size_) size_ = to + length;
  return CopyResult::kDone;
}

bool FileArchiveSource::truncate(uint32_t size) {
  // Only shrinks the file or keeps its size; growing the file happens through write.
  if (file_ == FileIo::kNoFile || size > size_) return false;
  if (!io_->truncate(file_, size)) {
    lastError_ = errno;
    TraceHook("archive: cannot truncate: %s", std::strerror(errno));
    NoteFailureErrno(errno);
    return false;
  }
  size_ = size;
  return true;
}

bool FileArchiveSource::cutBackAfterFailure(uint32_t size) {
  // Saved because truncate and sync overwrite lastError_ when they fail.
  const int error = lastError_;
  // A copy, as truncate and sync may note their own failures.
  const std::string note = LastFailure();  // NOLINT(performance-unnecessary-copy-initialization)
  // Sync runs only after a successful truncate.
  const bool cut = truncate(size) && sync();
  lastError_ = error;
  // The note is cleared and the saved one restored, so the caller sees the first failure's cause
  // and not the cleanup's.
  ClearFailure();
  if (!note.empty()) NoteFailure(note);
  return cut;
}

bool FileArchiveSource::sync() {
  if (file_ == FileIo::kNoFile) return false;
  if (!io_->syncData(file_)) {
    lastError_ = errno;
    TraceHook("archive: sync failed: %s", std::strerror(errno));
    NoteFailureErrno(errno);
    return false;
  }
  return true;
}
