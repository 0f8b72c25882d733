#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <array>
#include <cctype>
#include <cerrno>

#include "platform/FileNames.h"
#include "platform/win32/WinText.h"

namespace {

// Hands a HANDLE to the C runtime as a descriptor (closing the descriptor
// closes the handle); -1 with the handle closed when that fails.
int ToDescriptor(HANDLE handle, int flags) {
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) {
    ::CloseHandle(handle);
    errno = EMFILE;
  }
  return fd;
}

// The device names Windows finds in any directory, also with an extension
// ("nul.txt" is the device NUL).
bool IsDeviceName(std::string_view name) {
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  std::string upper;
  for (const char c : stem) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static constexpr std::array<std::string_view, 6> kPlain = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const std::string_view device : kPlain) {
    if (upper == device) return true;
  }
  // COM1-COM9 and LPT1-LPT9, and with the superscript digits 1, 2 and 3
  // (bytes B9, B2 and B3 in the western code pages), which the system takes
  // as well.
  if (upper.size() == 4 && (upper.compare(0, 3, "COM") == 0 || upper.compare(0, 3, "LPT") == 0)) {
    const unsigned char digit = static_cast<unsigned char>(upper[3]);
    return (digit >= '1' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
  }
  return false;
}

}  // namespace

bool IsSingleFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || std::string_view("\\/:<>\"|?*").find(c) != std::string_view::npos) return false;
  }
  if (name.back() == '.' || name.back() == ' ') return false;
  return !IsDeviceName(name);
}

bool RemoveFile(const std::string& path) {
  const std::wstring name = Widen(path);
  if (name.empty()) {
    errno = ENOENT;
    return false;
  }
  if (::DeleteFileW(name.c_str())) return true;
  // A read-only file (a package may leave some) is removed as on POSIX
  // systems, where only the directory's permission counts.
  if (::GetLastError() == ERROR_ACCESS_DENIED) {
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
        ::SetFileAttributesW(name.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) {
      if (::DeleteFileW(name.c_str())) return true;
      const DWORD error = ::GetLastError();
      ::SetFileAttributesW(name.c_str(), attributes);
      ::SetLastError(error);
    }
  }
  SetErrnoFromLastError();
  return false;
}

int OpenForAppending(const std::string& path, AppendOpen mode) {
  const std::wstring name = Widen(path);
  if (name.empty()) {
    errno = ENOENT;
    return -1;
  }
  SECURITY_ATTRIBUTES noInherit{sizeof noInherit, nullptr, FALSE};
  HANDLE file =
      ::CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &noInherit,
                    mode == AppendOpen::kExisting ? OPEN_EXISTING : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    SetErrnoFromLastError();
    return -1;
  }
  // The C runtime's append mode moves to the end before each write.
  return ToDescriptor(file, _O_WRONLY | _O_APPEND);
}

int OpenRegularFileForReading(const std::string& path, uint64_t* size) {
  uint64_t length = 0;
  HANDLE file = OpenRegularFileHandle(path, &length, false);
  if (file == INVALID_HANDLE_VALUE) return -1;
  const int fd = ToDescriptor(file, _O_RDONLY);
  if (fd >= 0) *size = length;
  return fd;
}

bool IsSameFile(const std::string& a, const std::string& b) {
  uint64_t ignored = 0;
  UniqueHandle first(OpenRegularFileHandle(a, &ignored, true));
  UniqueHandle second(OpenRegularFileHandle(b, &ignored, true));
  BY_HANDLE_FILE_INFORMATION one{}, two{};
  return first.valid() && second.valid() && ::GetFileInformationByHandle(first.get(), &one) &&
         ::GetFileInformationByHandle(second.get(), &two) && one.dwVolumeSerialNumber == two.dwVolumeSerialNumber &&
         one.nFileIndexHigh == two.nFileIndexHigh && one.nFileIndexLow == two.nFileIndexLow;
}

std::optional<std::pair<uint64_t, uint64_t>> FileIdentity(const std::string& path) {
  const std::wstring name = Widen(path);
  if (name.empty()) return std::nullopt;
  // Backup semantics open directories too; only attributes are read.
  UniqueHandle file(::CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!file.valid() || !::GetFileInformationByHandle(file.get(), &info)) {
    SetErrnoFromLastError();
    return std::nullopt;
  }
  return std::make_pair(static_cast<uint64_t>(info.dwVolumeSerialNumber),
                        (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
}

std::string PathBytes(const std::filesystem::path& path) { return Narrow(path.wstring()); }

std::filesystem::path PathFromBytes(const std::string& bytes) { return std::filesystem::path(Widen(bytes)); }
