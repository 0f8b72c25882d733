#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

// The edge between the core's byte strings and the wide-character calls of
// Windows. The core's names (from the patch list, packages, archives and the
// command line) are bytes in the system's ANSI code page, the code page the
// game itself writes them in, so they are converted with CP_ACP here and
// nowhere else.

// `bytes` as UTF-16; an empty string converts to an empty string.
std::wstring Widen(const std::string& bytes);

// `wide` in the ANSI code page (characters it lacks become '?').
std::string Narrow(const std::wstring& wide);

// The errno value that stands for the Win32 error `code` (EIO for codes
// without a closer match).
int ErrnoFromWin32(DWORD code);

// Sets errno from GetLastError(); returns the value set.
int SetErrnoFromLastError();

// Opens `path` for reading when it is a regular file on a disk (no
// directory, device, pipe or console); with `followLinks` false a link or
// junction at its end is refused too (ELOOP). Stores the size in `*size`.
// INVALID_HANDLE_VALUE with errno set on failure; the handle is not
// inherited.
HANDLE OpenRegularFileHandle(const std::string& path, uint64_t* size, bool followLinks);

// The full path of the open file or directory `handle` in the "\\?\C:\..."
// form, which the system takes literally; empty with errno set on failure.
std::wstring FinalPathOf(HANDLE handle);

// Owns one HANDLE (INVALID_HANDLE_VALUE or null mean none) and closes it
// when it goes out of scope.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE release() {
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }
  void reset(HANDLE handle = INVALID_HANDLE_VALUE) {
    if (valid()) ::CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};
