/*
 * Writes a file so readers see either the old contents or the complete new ones: AtomicFileWriter
 * creates a uniquely named temporary beside the target, writes into it, flushes and closes it,
 * then moves it over the target with write-through. Calls must come in the order create, write,
 * commit; the destructor closes an open handle and deletes the temporary unless commit succeeded.
 * Each failure records its Step and errno, which describeFailure turns into a message naming the
 * target or the temporary.
 */
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/AtomicFile.h"
#include "platform/TraceHook.h"
#include "platform/win32/WinText.h"

namespace {

// A FileIo::Handle carries a HANDLE value; this turns it back.
HANDLE Win(FileIo::Handle file) { return reinterpret_cast<HANDLE>(file); }

// MOVEFILE_WRITE_THROUGH returns only once the rename is on the disk: that is
// Windows' counterpart of syncing the directory afterwards.
bool MoveOver(const std::string& from, const std::string& to) {
  if (::MoveFileExW(Widen(from).c_str(), Widen(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  SetErrnoFromLastError();
  return false;
}

// A suffix no other writer in this or another process is likely to pick;
// creation is exclusive anyway, and a clash only means another try.
std::string UniqueSuffix() {
  static std::atomic<unsigned> counter{0};
  char text[40];
  // Process id, 64-bit tick count and a per-process counter in hex: at most 8+16+8 digits, within
  // the 40-character buffer, and two calls within one tick still differ by the counter.
  std::snprintf(text, sizeof text, "%lx%llx%x", static_cast<unsigned long>(::GetCurrentProcessId()),
                static_cast<unsigned long long>(::GetTickCount64()), counter.fetch_add(1));
  return text;
}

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
  // Reached only for a Step value outside the enumerators.
  return "?";
}

}  // namespace

AtomicFileWriter::AtomicFileWriter(std::string target, Permissions permissions)
    : target_(std::move(target)), permissions_(permissions) {}

AtomicFileWriter::~AtomicFileWriter() {
  if (file_ != FileIo::kNoFile) ::CloseHandle(Win(file_));
  if (!committed_ && !temporary_.empty()) ::DeleteFileW(Widen(temporary_).c_str());
}

bool AtomicFileWriter::fail(Step step) {
  failedStep_ = step;
  error_ = errno;
  return false;
}

bool AtomicFileWriter::create() {
  // A target ending in a separator names no file.
  if (target_.empty() || target_.back() == '/' || target_.back() == '\\') {
    errno = EINVAL;
    return fail(Step::kCreate);
  }
  const size_t slash = target_.find_last_of("/\\");
  const std::string leaf = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  // For "dir\out.bin" the temporaries are "dir\.out.bin.tmp-<suffix>", in the target's own
  // directory, so the final move stays within one volume.
  const std::string prefix = target_.substr(0, slash == std::string::npos ? 0 : slash + 1) + "." + leaf + ".tmp-";
  // Windows has no permission bits to set: a new file inherits its
  // directory's access list, which is what both Permissions ask for.
  (void)permissions_;
  // The handle is not inherited by child processes.
  SECURITY_ATTRIBUTES noInherit{sizeof noInherit, nullptr, FALSE};
  // Up to 100 names are tried; only a clash (ERROR_FILE_EXISTS from CREATE_NEW) leads to another
  // try.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = prefix + UniqueSuffix();
    // Deletion is shared so that an interrupted tool can remove the file
    // while this handle is still open (see platform/Interruption.h).
    HANDLE file = ::CreateFileW(Widen(candidate).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                &noInherit, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      file_ = reinterpret_cast<FileIo::Handle>(file);
      temporary_ = candidate;
      return true;
    }
    if (::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  SetErrnoFromLastError();
  return fail(Step::kCreate);
}

bool AtomicFileWriter::write(const void* data, size_t size) {
  if (file_ == FileIo::kNoFile) {
    errno = EBADF;
    return fail(Step::kWrite);
  }
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    // WriteFile takes a DWORD count, so large buffers go in pieces of at most 0x40000000 bytes (1
    // GiB).
    const DWORD asked = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD put = 0;
    if (!::WriteFile(Win(file_), next, asked, &put, nullptr)) {
      SetErrnoFromLastError();
      return fail(Step::kWrite);
    }
    // A write of zero bytes would loop forever, so it fails with EIO.
    if (put == 0) {
      errno = EIO;
      return fail(Step::kWrite);
    }
    next += put;
    size -= put;
  }
  return true;
}

// Closes the handle without committing; the temporary stays for commit() or the destructor.
void AtomicFileWriter::releaseHandle() {
  if (file_ != FileIo::kNoFile) ::CloseHandle(Win(file_));
  file_ = FileIo::kNoFile;
}

bool AtomicFileWriter::commit() {
  // A second commit, or one without create, fails as a rename step with EINVAL.
  if (temporary_.empty() || committed_) {
    errno = EINVAL;
    return fail(Step::kRename);
  }
  if (file_ != FileIo::kNoFile) {
    if (!::FlushFileBuffers(Win(file_))) {
      SetErrnoFromLastError();
      return fail(Step::kSync);
    }
    // file_ is cleared before CloseHandle, so the destructor does not close it again after a
    // failed close.
    HANDLE file = Win(file_);
    file_ = FileIo::kNoFile;
    if (!::CloseHandle(file)) {
      SetErrnoFromLastError();
      return fail(Step::kClose);
    }
  }
  // No separate directory sync follows, so kSyncDirectory is never recorded here.
  if (!MoveOver(temporary_, target_)) return fail(Step::kRename);
  committed_ = true;
  return true;
}

std::string AtomicFileWriter::describeFailure() const {
  // Create and rename failures concern the target; write, sync and close failures name the
  // temporary.
  const std::string& name =
      failedStep_ == Step::kCreate || failedStep_ == Step::kRename || failedStep_ == Step::kSyncDirectory ? target_
                                                                                                          : temporary_;
  return std::string(StepText(failedStep_)) + " " + name + ": " + std::strerror(error_);
}

// On any failure the step and system error are traced before returning.
bool WriteFileAtomically(const std::string& path, const uint8_t* data, size_t size) {
  AtomicFileWriter writer(path, AtomicFileWriter::Permissions::kPublicRead);
  if (writer.create() && writer.write(data, size) && writer.commit()) return true;
  TraceHook("%s", writer.describeFailure().c_str());
  return writer.committed();
}

bool ReplaceFileAtomically(const std::string& from, const std::string& to) {
  // Replaces an existing `to` in one write-through move; a failure is traced with the text of
  // errno.
  if (!MoveOver(from, to)) {
    TraceHook("rename %s to %s: %s", from.c_str(), to.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}
