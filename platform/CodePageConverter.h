#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

// Converts byte strings from one character set into another, for showing
// names stored in the game's code page as text.
//
// Contract (every implementation):
// - Sets are named as iconv names them: "CP949", "EUC-KR", "SHIFT_JIS",
//   "UTF-8", "ISO-8859-1" and so on. On Windows the names stand for the
//   system's code pages (also "CPnnn", "WINDOWS-nnnn" and plain numbers);
//   a name the system has no code page for is refused.
// - convert() converts the longest leading part of `bytes` made of whole
//   characters that the target set can hold, appends the result to `out` and
//   returns how many bytes it took. A result short of bytes.size() means the
//   byte at that position starts no such character (not one of the source
//   set, cut off at the end, or one the target has no code for); the caller
//   decides what to show for it and goes on after it.
// - Not thread-safe; one instance per user.
class CodePageConverter {
 public:
  CodePageConverter();
  ~CodePageConverter();
  CodePageConverter(const CodePageConverter&) = delete;
  CodePageConverter& operator=(const CodePageConverter&) = delete;

  // Prepares converting from `from` into `to`, dropping any earlier pair.
  // False, leaving the object closed, when the system cannot convert
  // between them.
  [[nodiscard]] bool open(const std::string& from, const std::string& to);
  bool isOpen() const { return state_ != nullptr; }

  // See above. Converts nothing (returns 0) when the object is closed.
  size_t convert(std::string_view bytes, std::string& out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};
