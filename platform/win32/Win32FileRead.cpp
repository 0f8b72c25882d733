/*
 * Opens a path as a regular disk file for reading, reports its size without opening it, and reads
 * up to a limit of bytes from its start. Directories, devices and pipes are refused, and so are
 * links when they are not followed, each with errno set.
 */
#include <windows.h>

#include <cerrno>

#include "platform/FileRead.h"
#include "platform/win32/WinText.h"

// The caller owns the returned handle; INVALID_HANDLE_VALUE with errno set on failure. With
// followLinks false the link itself is opened, so the reparse check below rejects it with ELOOP.
HANDLE OpenRegularFileHandle(const std::string& path, uint64_t* size, bool followLinks) {
  const std::wstring name = Widen(path);
  if (name.empty()) {
    errno = ENOENT;
    return INVALID_HANDLE_VALUE;
  }
  SECURITY_ATTRIBUTES noInherit{sizeof noInherit, nullptr, FALSE};
  // Backup semantics let a directory open, so it reaches the attribute check and fails with
  // EINVAL.
  UniqueHandle file(::CreateFileW(
      name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &noInherit, OPEN_EXISTING,
      (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT) | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) {
    SetErrnoFromLastError();
    return INVALID_HANDLE_VALUE;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  // Non-disk handles (consoles, pipes, devices) fail here; UniqueHandle closes the handle on every
  // early return.
  if (::GetFileType(file.get()) != FILE_TYPE_DISK || !::GetFileInformationByHandle(file.get(), &info)) {
    errno = EINVAL;
    return INVALID_HANDLE_VALUE;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    errno = ELOOP;
    return INVALID_HANDLE_VALUE;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    errno = EINVAL;
    return INVALID_HANDLE_VALUE;
  }
  *size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  // Ownership passes out only after every check has passed.
  return file.release();
}

std::optional<uint64_t> RegularFileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  const std::wstring name = Widen(path);
  if (name.empty()) {
    errno = ENOENT;
    return std::nullopt;
  }
  if (!::GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data)) {
    SetErrnoFromLastError();
    return std::nullopt;
  }
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    errno = EINVAL;
    return std::nullopt;
  }
  return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// On success bytes holds exactly what was read; on failure it is left empty.
ReadHeadResult ReadFileHead(const std::string& path, size_t limit, std::vector<uint8_t>* bytes) {
  bytes->clear();
  uint64_t size = 0;
  UniqueHandle file(OpenRegularFileHandle(path, &size, true));
  if (!file.valid()) return ReadHeadResult::kCannotOpen;
  bytes->resize(limit);
  size_t done = 0;
  while (done < limit) {
    const size_t left = limit - done;
    const DWORD asked = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
    DWORD got = 0;
    if (!::ReadFile(file.get(), bytes->data() + done, asked, &got, nullptr)) {
      SetErrnoFromLastError();
      bytes->clear();
      return ReadHeadResult::kFailed;
    }
    // Zero bytes means end of file: a 10-byte file with limit 64 reads 10, then 0, and bytes ends
    // at size 10.
    if (got == 0) break;
    done += got;
  }
  bytes->resize(done);
  return ReadHeadResult::kRead;
}
