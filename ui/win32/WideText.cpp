/*
 * Converts between UTF-8 and UTF-16 with the two-call Windows pattern of measure, allocate,
 * convert; any failure or empty input yields an empty string, and text that is not valid UTF-8 is
 * read in the ANSI code page instead.
 */
#include "ui/win32/WideText.h"

#include <windows.h>

#include <climits>

namespace {

std::wstring Convert(UINT codePage, DWORD flags, const std::string& text) {
  // Lengths above INT_MAX cannot be passed in the API's int counts.
  if (text.empty() || text.size() > size_t(INT_MAX)) return std::wstring();
  const int length = ::MultiByteToWideChar(codePage, flags, text.data(), int(text.size()), nullptr, 0);
  if (length <= 0) return std::wstring();
  std::wstring wide(size_t(length), L'\0');
  if (::MultiByteToWideChar(codePage, flags, text.data(), int(text.size()), wide.data(), length) != length)
    return std::wstring();
  return wide;
}

}  // namespace

std::wstring WideFromUtf8(const std::string& text) {
  if (text.empty()) return std::wstring();
  std::wstring wide = Convert(CP_UTF8, MB_ERR_INVALID_CHARS, text);
  // An empty result here means the strict UTF-8 read failed.
  if (!wide.empty()) return wide;
  return Convert(CP_ACP, 0, text);
}

std::string Utf8FromWide(const std::wstring& wide) {
  if (wide.empty() || wide.size() > size_t(INT_MAX)) return std::string();
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
  if (length <= 0) return std::string();
  std::string text(size_t(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), text.data(), length, nullptr, nullptr);
  return text;
}
