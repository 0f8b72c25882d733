/*
 * Checks TerminalText, which turns arbitrary bytes into text fit for a terminal. Valid UTF-8
 * passes unchanged. Control characters (C0, DEL, and the C1 range written as C2 80 to C2 9F) and
 * every byte outside a valid UTF-8 sequence become a lowercase \xNN escape. The first test pins
 * hand-picked cases. The second takes glibc's iconv as the judge of valid UTF-8 and compares
 * TerminalText with it over roughly half a million short byte strings.
 */
#include "app/TerminalText.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>
#include <vector>

namespace {

// Every byte of `text` in hex, for failure messages.
std::string Hex(const std::string& text) {
  // Each byte becomes two lowercase hex digits and a space, high nibble first: 0x1b gives "1b ".
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    out += kHex[c >> 4];
    out += kHex[c & 0x0f];
    out += ' ';
  }
  return out;
}

TEST(TerminalText, EscapesControlsAndWhatIsNotUtf8) {
  const std::pair<std::string, std::string> cases[] = {
      {"data\\a b.txt \xc3\xa9 \xea\xb0\x80 \xf0\x9f\x98\x80", "data\\a b.txt \xc3\xa9 \xea\xb0\x80 \xf0\x9f\x98\x80"},
      {"a\x1b[31mred\x1b]0;title\x07", "a\\x1b[31mred\\x1b]0;title\\x07"},
      {"tab\tnew\nline\r\x7f", "tab\\x09new\\x0aline\\x0d\\x7f"},
      {"csi \xc2\x9b"
       "2J nel \xc2\x85 nbsp \xc2\xa0",
       "csi \\xc2\\x9b"
       "2J nel \\xc2\\x85 nbsp \xc2\xa0"},
      {"cp949 \xb0\xa1.spr", "cp949 \\xb0\\xa1.spr"},
      {"overlong \xc0\xaf \xe0\x80\xaf", "overlong \\xc0\\xaf \\xe0\\x80\\xaf"},
      {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
      {"cut \xe2\x82", "cut \\xe2\\x82"},
      {"beyond \xf4\x90\x80\x80", "beyond \\xf4\\x90\\x80\\x80"},
  };
  for (const auto& [text, shown] : cases) {
    EXPECT_EQ(TerminalText(text), shown) << Hex(text);
  }
}

// Whether glibc's decoder takes `text` as UTF-8.
bool IconvTakesUtf8(iconv_t decoder, const std::string& text) {
  // A call with null buffers resets the decoder's shift state, so a sequence left incomplete by
  // the previous sample cannot carry over into this one.
  iconv(decoder, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  // Samples here are at most four bytes, which decode to at most four UTF-32 units of 16 bytes in
  // all, so 64 bytes are enough.
  char buffer[64];
  char* out = buffer;
  size_t outLeft = sizeof buffer;
  // A sequence cut short at the end makes iconv return -1; success also requires that every input
  // byte was consumed.
  return iconv(decoder, &in, &inLeft, &out, &outLeft) != static_cast<size_t>(-1) && inLeft == 0;
}

// Which sequences are UTF-8 is glibc's answer, not ours: every string of one
// or two bytes, and three- and four-byte strings around every boundary of the
// encoding, pass unchanged exactly when glibc decodes them and they hold no
// control character.
TEST(TerminalText, TakesAsUtf8WhatGlibcDecodes) {
  iconv_t decoder = iconv_open("UTF-32LE", "UTF-8");
  ASSERT_NE(decoder, reinterpret_cast<iconv_t>(-1));
  // Mirrors what TerminalText escapes even inside valid UTF-8: bytes below 0x20, DEL, and C2
  // followed by 80 to 9F, the UTF-8 form of the C1 controls.
  const auto control = [](const std::string& s) {
    for (size_t i = 0; i < s.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      if (c < 0x20 || c == 0x7F) return true;
      if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F) return true;
    }
    return false;
  };
  // 0x70 to 0xC3 spans the end of ASCII, every continuation byte and the first lead bytes; the
  // list below adds the bytes at the limits of the two-, three- and four-byte leads.
  std::vector<int> edges;
  for (int b = 0x70; b <= 0xC3; ++b) edges.push_back(b);
  for (int b : {0x00, 0x41, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF}) edges.push_back(b);
  std::vector<std::string> samples;
  for (int a = 0; a < 256; ++a) {
    samples.push_back(std::string(1, static_cast<char>(a)));
    for (int b = 0; b < 256; ++b) samples.push_back({static_cast<char>(a), static_cast<char>(b)});
  }
  // Each lead from E0 to F7 is paired with two edge bytes, with and without a trailing
  // continuation byte: 24 × 94 × 94 × 2 = 424,128 samples.
  for (int a = 0xE0; a <= 0xF7; ++a) {
    for (int b : edges) {
      for (int c : edges) {
        samples.push_back({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
        samples.push_back({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), '\x80'});
      }
    }
  }
  size_t mismatches = 0;
  for (const std::string& s : samples) {
    const bool unchanged = TerminalText(s) == s;
    const bool expected = IconvTakesUtf8(decoder, s) && !control(s);
    // Only the first ten mismatches are printed, but the count checked below covers all of them.
    if (unchanged != expected && ++mismatches <= 10) {
      ADD_FAILURE() << Hex(s) << (expected ? " is UTF-8 text" : " is not UTF-8 text");
    }
  }
  EXPECT_EQ(mismatches, 0u);
  iconv_close(decoder);
}

}  // namespace
