#pragma once

#include <memory>
#include <string>
#include <string_view>

// The character set the program's texts (UTF-8 inside) are written in on
// standard output and standard error: the locale's own when it names one the
// texts can be written in (UTF-8, or CP949 for a Korean EUC locale), UTF-8
// otherwise (the C and POSIX locales among them). Texts are never narrowed to
// ASCII.
class OutputCharset {
 public:
  // UTF-8, written as it is.
  OutputCharset();
  // The charset for a locale whose codeset (nl_langinfo(CODESET)) is
  // `codeset`: "EUC-KR", "CP949" or "UHC" give CP949, anything else UTF-8.
  explicit OutputCharset(std::string_view codeset);
  ~OutputCharset();
  OutputCharset(OutputCharset&&) noexcept;
  OutputCharset& operator=(OutputCharset&&) noexcept;

  // The charset of the process's locale as the environment sets it
  // (LC_ALL, LC_CTYPE, LANG). The process's own locale is left as it was.
  static OutputCharset FromEnvironment();

  // "UTF-8" or "CP949".
  const std::string& name() const { return name_; }

  // `utf8` in this charset. A character the charset has no code for, and a
  // byte that does not belong to a UTF-8 character, becomes '?'.
  std::string Encode(std::string_view utf8) const;

 private:
  struct Converter;
  std::string name_;
  std::unique_ptr<Converter> converter_;  // null for UTF-8
};
