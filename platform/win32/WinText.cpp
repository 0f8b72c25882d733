/*
 * Converts between the core's ANSI-code-page byte strings and UTF-16, maps Win32 error codes onto
 * errno values, and asks the system for an open handle's full path. Widen and Narrow each call the
 * conversion routine twice: first with no buffer to learn the length, then to fill a string of
 * that length. FinalPathOf uses the same sizing pattern, allowing one retry. SetErrnoFromLastError
 * has to run right after the failing Win32 call, before another call can change the last error.
 */
#include "platform/win32/WinText.h"

#include <cerrno>
#include <climits>

std::wstring Widen(const std::string& bytes) {
  // A length over INT_MAX cannot be passed as the int the call takes, so such input converts to an
  // empty string, as an empty input does.
  if (bytes.empty() || bytes.size() > INT_MAX) return std::wstring();
  const int length = ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  // A zero length means the conversion failed. The result is then empty and cannot be told apart
  // from the result of an empty input.
  if (length <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), length);
  // A name holding a NUL byte cannot name a file; cut there, as the ANSI
  // calls would.
  const size_t nul = wide.find(L'\0');
  if (nul != std::wstring::npos) wide.resize(nul);
  return wide;
}

std::string Narrow(const std::wstring& wide) {
  // The same INT_MAX limit applies as in Widen, counted in wide characters.
  if (wide.empty() || wide.size() > INT_MAX) return std::string();
  const int length =
      ::WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  if (length <= 0) return std::string();
  std::string bytes(static_cast<size_t>(length), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), bytes.data(), length, nullptr, nullptr);
  return bytes;
}

// Folds groups of related Win32 codes onto one errno. For example, both a sharing violation and a
// lock violation become EWOULDBLOCK, and any code not listed becomes EIO.
int ErrnoFromWin32(DWORD code) {
  switch (code) {
    case ERROR_SUCCESS:
      return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_CANNOT_MAKE:
      return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EWOULDBLOCK;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_CANT_RESOLVE_FILENAME:
    case ERROR_CANT_ACCESS_FILE:
      return ELOOP;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_NOT_SUPPORTED:
    case ERROR_CALL_NOT_IMPLEMENTED:
      return ENOSYS;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    default:
      return EIO;
  }
}

int SetErrnoFromLastError() {
  errno = ErrnoFromWin32(::GetLastError());
  return errno;
}

std::wstring FinalPathOf(HANDLE handle) {
  // Starts with MAX_PATH slots. When the buffer is too small, the call returns the size it needs,
  // so one resize normally suffices. For example, a 300-character path returns 301 against 260
  // slots, the buffer grows to 302, and the second call returns 300.
  std::wstring path(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD length = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) {
      SetErrnoFromLastError();
      return std::wstring();
    }
    // On success the returned length leaves out the NUL, so it is below the buffer size, and the
    // resize drops the unused tail.
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.assign(length + 1, L'\0');
  }
  // Reached when even the enlarged buffer was too small, as when the path grew between the two
  // calls.
  errno = ENAMETOOLONG;
  return std::wstring();
}
