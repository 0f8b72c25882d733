#include <windows.h>

#include <cerrno>
#include <climits>

#include "platform/FileIo.h"
#include "platform/win32/WinText.h"

namespace {

HANDLE Win(FileIo::Handle file) { return reinterpret_cast<HANDLE>(file); }

// The exclusive lock is one byte far past any archive (offsets are 32-bit),
// so it never stands in the way of reading or writing the file's bytes,
// which Windows' byte-range locks otherwise would: it only makes a second
// locker fail, as an advisory lock does.
constexpr DWORD kLockOffsetLow = 0xFFFFFFFEu;
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFFu;

OVERLAPPED At(uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

}  // namespace

FileIo::Handle FileIo::open(const std::string& path, Mode mode) {
  const std::wstring name = Widen(path);
  if (name.empty()) {
    errno = ENOENT;
    return kNoFile;
  }
  const DWORD access = mode == Mode::kRead ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  const DWORD disposition = mode == Mode::kRead ? OPEN_EXISTING : OPEN_ALWAYS;
  // Others may read, write, rename and remove beside us, as on POSIX
  // systems; the archive's
  // exclusion is the lock below, so a check that opens the file twice (to
  // read, then to update) works.
  SECURITY_ATTRIBUTES noInherit{sizeof noInherit, nullptr, FALSE};
  HANDLE file = ::CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &noInherit,
                              disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    SetErrnoFromLastError();
    return kNoFile;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(file, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    ::CloseHandle(file);
    errno = EISDIR;
    return kNoFile;
  }
  return reinterpret_cast<Handle>(file);
}

bool FileIo::close(Handle file) {
  if (::CloseHandle(Win(file))) return true;
  SetErrnoFromLastError();
  return false;
}

bool FileIo::lock(Handle file, LockMode mode) {
  OVERLAPPED at{};
  at.Offset = kLockOffsetLow;
  at.OffsetHigh = kLockOffsetHigh;
  // A lock held already is given up first, as flock converts one: Windows
  // would otherwise stack the two.
  (void)::UnlockFileEx(Win(file), 0, 1, 0, &at);
  at = OVERLAPPED{};
  at.Offset = kLockOffsetLow;
  at.OffsetHigh = kLockOffsetHigh;
  const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (mode == LockMode::kExclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  if (::LockFileEx(Win(file), flags, 0, 1, 0, &at)) return true;
  SetErrnoFromLastError();
  return false;
}

bool FileIo::fileSize(Handle file, uint64_t* size) {
  LARGE_INTEGER length{};
  if (!::GetFileSizeEx(Win(file), &length)) {
    SetErrnoFromLastError();
    return false;
  }
  *size = static_cast<uint64_t>(length.QuadPart);
  return true;
}

int64_t FileIo::readAt(Handle file, void* buffer, size_t count, uint64_t offset) {
  // One call moves at most what a DWORD counts; the contract allows short
  // counts.
  const DWORD asked = count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count);
  OVERLAPPED at = At(offset);
  DWORD got = 0;
  if (!::ReadFile(Win(file), buffer, asked, &got, &at)) {
    if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
    SetErrnoFromLastError();
    return -1;
  }
  return got;
}

int64_t FileIo::writeAt(Handle file, const void* buffer, size_t count, uint64_t offset) {
  const DWORD asked = count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count);
  OVERLAPPED at = At(offset);
  DWORD put = 0;
  if (!::WriteFile(Win(file), buffer, asked, &put, &at)) {
    SetErrnoFromLastError();
    return -1;
  }
  if (put == 0 && asked > 0) {
    errno = EIO;
    return -1;
  }
  return put;
}

bool FileIo::truncate(Handle file, uint64_t size) {
  // The file pointer is otherwise unused: reads and writes name their
  // offsets.
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(size);
  if (::SetFilePointerEx(Win(file), end, nullptr, FILE_BEGIN) && ::SetEndOfFile(Win(file))) return true;
  SetErrnoFromLastError();
  return false;
}

bool FileIo::syncData(Handle file) {
  if (::FlushFileBuffers(Win(file))) return true;
  SetErrnoFromLastError();
  return false;
}

int64_t FileIo::copyRange(Handle, uint64_t, Handle, uint64_t, size_t) {
  // Windows has no positioned copy between two open files.
  errno = ENOSYS;
  return -1;
}

int64_t FileIoWrapper::copyRange(Handle, uint64_t, Handle, uint64_t, size_t) {
  errno = ENOSYS;
  return -1;
}

FileIo* FileIo::system() {
  static FileIo instance;
  return &instance;
}
