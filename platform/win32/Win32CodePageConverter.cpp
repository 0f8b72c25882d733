#include <windows.h>

#include <cctype>
#include <cstdlib>
#include <string_view>

#include "platform/CodePageConverter.h"

// The system converts through UTF-16: MultiByteToWideChar from the source
// code page, WideCharToMultiByte into the target. Both are told to fail
// instead of putting in a stand-in character, so a byte that does not
// convert is found and left to the caller, as iconv does.

namespace {

// The longest character of any code page the system has (GB18030, UTF-8).
constexpr size_t kLongestCharacter = 4;

std::string Upper(std::string_view text) {
  std::string out;
  for (const char c : text) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// A run of decimal digits as a number, or 0.
UINT Number(std::string_view digits) {
  if (digits.empty() || digits.size() > 5) return 0;
  UINT value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<UINT>(c - '0');
  }
  return value;
}

// The system's code page for an iconv name, or 0.
UINT CodePageOf(const std::string& name) {
  const std::string upper = Upper(name);
  const struct {
    std::string_view name;
    UINT codePage;
  } kNamed[] = {
      {"UTF-8", CP_UTF8},   {"UTF8", CP_UTF8},  {"CP949", 949},     {"UHC", 949},          {"EUC-KR", 51949},
      {"EUCKR", 51949},     {"SHIFT_JIS", 932}, {"SHIFT-JIS", 932}, {"SJIS", 932},         {"MS_KANJI", 932},
      {"EUC-JP", 20932},    {"GBK", 936},       {"GB2312", 936},    {"EUC-CN", 936},       {"GB18030", 54936},
      {"BIG5", 950},        {"BIG-5", 950},     {"KOI8-R", 20866},  {"KOI8-U", 21866},     {"ASCII", 20127},
      {"US-ASCII", 20127},  {"LATIN1", 28591},  {"TIS-620", 874},   {"ISO-8859-1", 28591}, {"ISO_8859-1", 28591},
      {"ISO8859-1", 28591},
  };
  for (const auto& [known, codePage] : kNamed) {
    if (upper == known) return codePage;
  }
  for (const std::string_view prefix : {"ISO-8859-", "ISO_8859-", "ISO8859-"}) {
    if (upper.compare(0, prefix.size(), prefix) == 0) {
      const UINT part = Number(std::string_view(upper).substr(prefix.size()));
      return part >= 1 && part <= 16 ? 28590 + part : 0;
    }
  }
  for (const std::string_view prefix : {"WINDOWS-", "CP", "IBM", "MS"}) {
    if (upper.compare(0, prefix.size(), prefix) == 0) return Number(std::string_view(upper).substr(prefix.size()));
  }
  return Number(upper);
}

// Whether MultiByteToWideChar takes MB_ERR_INVALID_CHARS for `codePage`
// (the stateful and symbol code pages refuse every flag).
DWORD StrictFlag(UINT codePage) {
  if (codePage == 42 || codePage == 65000 || (codePage >= 50220 && codePage <= 50229) ||
      (codePage >= 57002 && codePage <= 57011)) {
    return 0;
  }
  return MB_ERR_INVALID_CHARS;
}

}  // namespace

struct CodePageConverter::State {
  UINT from;
  UINT to;

  // Converts all of `bytes`, or nothing (false).
  bool ConvertWhole(std::string_view bytes, std::string& out) const {
    if (bytes.empty()) return true;
    const int size = static_cast<int>(bytes.size());
    const int wideSize = ::MultiByteToWideChar(from, StrictFlag(from), bytes.data(), size, nullptr, 0);
    if (wideSize <= 0) return false;
    std::wstring wide(static_cast<size_t>(wideSize), L'\0');
    if (::MultiByteToWideChar(from, StrictFlag(from), bytes.data(), size, wide.data(), wideSize) != wideSize) {
      return false;
    }
    // UTF-8 takes no stand-in; it fails on what it cannot encode instead.
    BOOL usedDefault = FALSE;
    BOOL* askDefault = to == CP_UTF8 ? nullptr : &usedDefault;
    const DWORD flags = to == CP_UTF8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    const int narrowSize = ::WideCharToMultiByte(to, flags, wide.data(), wideSize, nullptr, 0, nullptr, askDefault);
    if (narrowSize <= 0 || usedDefault) return false;
    std::string narrow(static_cast<size_t>(narrowSize), '\0');
    if (::WideCharToMultiByte(to, flags, wide.data(), wideSize, narrow.data(), narrowSize, nullptr, askDefault) !=
            narrowSize ||
        usedDefault) {
      return false;
    }
    out += narrow;
    return true;
  }
};

CodePageConverter::CodePageConverter() = default;
CodePageConverter::~CodePageConverter() = default;

bool CodePageConverter::open(const std::string& from, const std::string& to) {
  state_.reset();
  UINT source = CodePageOf(from);
  // EUC-KR is the code page 949 holds within itself; where the system lacks
  // it under its own number, 949 reads every EUC-KR name the same.
  if (source == 51949 && !::IsValidCodePage(source)) source = 949;
  const UINT target = CodePageOf(to);
  if (source == 0 || target == 0 || !::IsValidCodePage(source) || !::IsValidCodePage(target)) return false;
  state_.reset(new State{source, target});
  return true;
}

size_t CodePageConverter::convert(std::string_view bytes, std::string& out) {
  if (!state_) return 0;
  // Names are short and nearly always convert whole; only then is the run
  // walked a character at a time to find where it stops.
  if (state_->ConvertWhole(bytes, out)) return bytes.size();
  size_t at = 0;
  while (at < bytes.size()) {
    size_t length = 1;
    while (length <= kLongestCharacter && at + length <= bytes.size() &&
           !state_->ConvertWhole(bytes.substr(at, length), out)) {
      ++length;
    }
    if (length > kLongestCharacter || at + length > bytes.size()) break;
    at += length;
  }
  return at;
}
