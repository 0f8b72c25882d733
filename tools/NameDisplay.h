#pragma once

#include <string>
#include <string_view>

#include "platform/CodePageConverter.h"

class CommandLine;

// Shows entry names, byte strings in the game's code page, as text in the
// terminal's charset, so non-ASCII names read as text. Bytes that are not
// text are escaped so that the shown name still tells every byte:
//   - a byte that does not convert (not a character of the code page, a
//     cut-off double-byte character) and every control byte becomes \xNN,
//     as do the bytes of a character the code page reads as a C1 control
//     (U+0080 to U+009F: a terminal may act on them, 0x9B opening an escape
//     sequence as ESC [ does);
//   - "\xNN" always means an escaped byte, so a '\' that is followed by 'x'
//     is itself written \x5c; any other '\' (the separator of names) stays
//     as it is.
// ASCII names pass through unchanged. Not thread-safe (one converter).
class NameDisplay {
 public:
  // The code page names use when none is given.
  static constexpr const char* kDefaultCodePage = "CP949";

  NameDisplay() = default;
  ~NameDisplay();
  NameDisplay(const NameDisplay&) = delete;
  NameDisplay& operator=(const NameDisplay&) = delete;

  // Converts from `codePage` to `terminalCharset` (iconv names; on Windows
  // the system's code pages by those names). False when the system cannot
  // convert between them; the display then only escapes.
  [[nodiscard]] bool open(const std::string& codePage, const std::string& terminalCharset);

  // The display for a command: --codepage (default CP949) to the charset
  // of the terminal's locale. False, with a one-line reason in `*error`,
  // for a code page the system does not know.
  [[nodiscard]] bool openFor(const CommandLine& line, std::string* error);

  // Appends the display text of `name` to `out`.
  void append(std::string_view name, std::string& out);
  std::string show(std::string_view name);

 private:
  void appendRun(std::string_view run, std::string& out);
  // appendRun one character at a time, for a run whose text may hold a C1
  // control.
  void appendRunByCharacter(std::string_view run, std::string& out);
  // Whether `text`, as converted for the terminal, may hold a C1 control.
  bool mayHoldControl(std::string_view text) const;
  // Whether the whole of `character`, one character of the code page, is a
  // C1 control.
  bool isControl(std::string_view character);

  CodePageConverter converter_;
  CodePageConverter toUtf8_;  // code page to UTF-8, to tell what a character is
  bool terminalUtf8_ = false;
};
