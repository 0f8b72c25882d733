/*
 * Maps name bytes to UTF-8 text and back, each byte standing for the code point of the same value
 * (U+0000 to U+00FF), so fromJson undoes toJson for any byte string.
 */
#include "tools/NameText.h"

std::string NameText::toJson(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // Example: byte 0xE9 gives lead 0xC0 | (0xE9 >> 6) = 0xC3 and trail 0x80 | 0x29 = 0xA9, the
      // two-byte UTF-8 form of U+00E9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::optional<std::string> NameText::fromJson(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    // Only the two-byte forms of U+0080..U+00FF (lead byte 0xC2 or 0xC3).
    if ((c != 0xC2 && c != 0xC3) || i + 1 >= text.size()) return std::nullopt;
    unsigned char next = static_cast<unsigned char>(text[i + 1]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    // The lead's low two bits are the byte's top two bits: 0xC3 0xA9 gives (3 << 6) | 0x29 = 0xE9.
    out += static_cast<char>(((c & 0x03) << 6) | (next & 0x3F));
    ++i;
  }
  return out;
}
