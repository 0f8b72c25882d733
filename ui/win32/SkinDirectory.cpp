/*
 * Chooses the skin folder by probing, in order, the current directory's PatchClient and the
 * PatchClient beside the running executable, accepting a folder only when its skin.bmp is a file
 * rather than a directory.
 */
#include "ui/win32/SkinDirectory.h"

#include <windows.h>

#include <vector>

namespace {

bool HoldsSkin(const std::wstring& dir) {
  const DWORD attributes = ::GetFileAttributesW((dir + L"\\skin.bmp").c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The folder of the running program, without a trailing separator; empty
// when the system does not say.
std::wstring ProgramDir() {
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
    if (length == 0) return std::wstring();
    // A length equal to the buffer size means the path was cut, so the buffer doubles from
    // MAX_PATH until 32768 before giving up.
    if (length < path.size()) {
      std::wstring full(path.data(), length);
      const size_t slash = full.find_last_of(L"\\/");
      return slash == std::wstring::npos ? std::wstring() : full.substr(0, slash);
    }
    if (path.size() >= 32768) return std::wstring();
    path.resize(path.size() * 2);
  }
}

}  // namespace

std::wstring SkinDirectory::Find() {
  const std::wstring own = L"PatchClient";
  if (HoldsSkin(own)) return own;
  const std::wstring program = ProgramDir();
  if (!program.empty() && HoldsSkin(program + L"\\PatchClient")) return program + L"\\PatchClient";
  return own;
}
