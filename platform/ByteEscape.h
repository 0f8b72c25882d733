#pragma once

#include <string>

// Appends "\xNN" (two lower-case hex digits) for the byte `c`: how every
// text the programs show writes a byte that cannot be shown as it is.
inline void AppendByteEscape(unsigned char c, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[c >> 4];
  out += kHex[c & 0x0f];
}
