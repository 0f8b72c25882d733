/*
 * Copies UTF-8 text through, keeping printable ASCII and well-formed multibyte sequences and
 * escaping every other byte on its own. SequenceLength decides whether a multibyte sequence is
 * well formed, and TerminalText also escapes the two-byte C1 controls.
 */
#include "app/TerminalText.h"

#include <cstdint>

#include "platform/ByteEscape.h"

namespace {

// Continuation bytes have the form 10xxxxxx, 0x80 to 0xBF.
bool Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence at `at` (no overlong forms,
// no surrogates, nothing past U+10FFFF), or 0.
size_t SequenceLength(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  const size_t left = text.size() - at;
  if (lead >= 0xC2 && lead <= 0xDF) return left >= 2 && Continuation(byte(1)) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (left < 3 || !Continuation(byte(1)) || !Continuation(byte(2))) return 0;
    if (lead == 0xE0 && byte(1) < 0xA0) return 0;   // overlong
    if (lead == 0xED && byte(1) >= 0xA0) return 0;  // a surrogate
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (left < 4 || !Continuation(byte(1)) || !Continuation(byte(2)) || !Continuation(byte(3))) return 0;
    if (lead == 0xF0 && byte(1) < 0x90) return 0;   // overlong
    if (lead == 0xF4 && byte(1) >= 0x90) return 0;  // past U+10FFFF
    return 4;
  }
  // Lone continuation bytes, C0, C1 and F5 to FF never start a sequence.
  return 0;
}

}  // namespace

std::string TerminalText(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7F)
        AppendByteEscape(c, out);
      else
        out += static_cast<char>(c);
      ++i;
      continue;
    }
    const size_t length = SequenceLength(utf8, i);
    // U+0080 to U+009F are C2 80 to C2 9F.
    const bool control = length == 2 && c == 0xC2 && static_cast<unsigned char>(utf8[i + 1]) <= 0x9F;
    // An ill-formed byte escapes only itself and scanning resumes at the next byte: C3 followed by
    // "(" gives the escape for C3, then "(".
    if (length == 0 || control) {
      const size_t bytes = control ? 2 : 1;
      for (size_t k = 0; k < bytes; ++k) AppendByteEscape(static_cast<unsigned char>(utf8[i + k]), out);
      i += bytes;
      continue;
    }
    out.append(utf8, i, length);
    i += length;
  }
  return out;
}
