#include <windows.h>

#include <cerrno>

#include "platform/FreeSpace.h"
#include "platform/win32/WinText.h"

std::optional<uint64_t> AvailableBytes(const std::string& path) {
  ULARGE_INTEGER available{};
  // Asked of the directory: GetDiskFreeSpaceEx wants one, and a file's own
  // directory is on its volume.
  std::wstring name = Widen(path.empty() ? std::string(".") : path);
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    const size_t slash = name.find_last_of(L"/\\");
    name = slash == std::wstring::npos ? L"." : name.substr(0, slash + 1);
  }
  if (!::GetDiskFreeSpaceExW(name.c_str(), &available, nullptr, nullptr)) {
    SetErrnoFromLastError();
    return std::nullopt;
  }
  return available.QuadPart;
}

bool DirectoryWritable(const std::string& path) {
  // Windows answers "may I create here" only by trying: a file that goes
  // away when its handle closes.
  const std::wstring directory = Widen(path.empty() ? std::string(".") : path);
  for (unsigned attempt = 0; attempt < 16; ++attempt) {
    const std::wstring probe = directory + L"\\.patchclient-probe-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                               std::to_wstring(::GetTickCount64()) + L"-" + std::to_wstring(attempt);
    HANDLE file = ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      ::CloseHandle(file);
      return true;
    }
    if (::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  SetErrnoFromLastError();
  return false;
}
