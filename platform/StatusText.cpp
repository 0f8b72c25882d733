/*
 * Fills a catalog text's first "%s" by hand and cuts status texts to fit without splitting a UTF-8
 * character.
 */
#include "platform/StatusText.h"

std::string StatusTextWithName(const char* text, std::string_view name) {
  std::string out;
  bool filled = false;
  for (const char* p = text; *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] == '%') {
      out += '%';
      ++p;
    } else if (p[0] == '%' && p[1] == 's' && !filled) {
      out += name;
      filled = true;
      ++p;
    } else {
      out += *p;
    }
  }
  return FitText(out, kStatusTextBytes);
}

std::string FitText(std::string_view text, size_t bytes) {
  if (bytes == 0) return {};
  if (text.size() < bytes) return std::string(text);
  // At most bytes - 1 bytes are kept: with bytes 4, "abcdef" gives "abc".
  size_t cut = bytes - 1;
  // Back off over continuation bytes (10xxxxxx) to the start of a character.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut));
}
