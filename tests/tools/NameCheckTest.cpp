#include <gtest/gtest.h>

#include "tools/ExtractDirectory.h"
#include "tools/FailureReport.h"
#include "tools/NameDisplay.h"
#include "tools/NameText.h"

namespace {

TEST(NameText, EveryByteSurvivesTheRoundTrip) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  std::string json = NameText::toJson(all);
  EXPECT_EQ(json.size(), 128u + 2 * 128u);
  EXPECT_EQ(NameText::fromJson(json), all);
  // 0xE9 is U+00E9, "é" in UTF-8.
  EXPECT_EQ(NameText::toJson("\xE9.txt"), "\xC3\xA9.txt");
}

TEST(NameText, RefusesTextBeyondOneBytePerCharacter) {
  for (const char* text : {"\xC4\x80",      // U+0100
                           "\xE2\x82\xAC",  // U+20AC
                           "\xC3",          // cut short
                           "\xC3\x41",      // bad continuation
                           "\x80"}) {       // stray continuation
    EXPECT_FALSE(NameText::fromJson(text)) << FailureReport::printable(text);
  }
}

// What NameDisplay shows for `name` read as ISO-8859-1 into UTF-8, byte by
// byte: the same rules as the display's, without its shortcuts. 0x80 to 0x9F
// are C1 controls in ISO-8859-1 and are escaped like the C0 ones.
std::string shownByteByByte(const std::string& name) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    const bool escapedBackslash = c == '\\' && i + 1 < name.size() && name[i + 1] == 'x';
    if (c >= 0xA0) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || escapedBackslash) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Long names are looked at several bytes at a time: a byte that needs more
// than a copy is found wherever it falls, at either side of a step, and a
// '\' before an 'x' is escaped even when the two lie in different steps.
TEST(NameDisplay, ShowsEveryByteWhereverItFallsInALongName) {
  NameDisplay display;
  ASSERT_TRUE(display.open("ISO-8859-1", "UTF-8"));
  const std::string odd[] = {"\x07", "\x1f", "\x7f", "\x80", "\x9f", "\xe9", "\\x", "\\", "x", "\xe9x", "\x7fx"};
  for (const std::string& piece : odd) {
    for (size_t at = 0; at < 26; ++at) {
      for (size_t length : {size_t{17}, size_t{24}, size_t{31}}) {
        if (at + piece.size() > length) continue;
        std::string name(length, 'a');
        for (size_t i = 0; i < length; ++i) name[i] = "Data\\Tex.bmp"[i % 12];
        name.replace(at, piece.size(), piece);
        EXPECT_EQ(display.show(name), shownByteByByte(name)) << FailureReport::printable(name);
      }
    }
  }
}

// A character the code page reads as a C1 control (0x9B is CSI, which a
// terminal takes as ESC [) is shown as its bytes, whatever the code page and
// the terminal's set; the characters around it still read as text.
TEST(NameDisplay, EscapesC1ControlsInEveryCodePage) {
  struct Case {
    const char* codePage;
    const char* terminal;
    std::string name;
    std::string shown;
  };
  const Case cases[] = {
      {"ISO-8859-1", "UTF-8", "a\x9b[2J\xe9.txt", "a\\x9b[2J\xc3\xa9.txt"},
      {"ISO-8859-1", "ISO-8859-1", "\x85\xe9\x9f", "\\x85\xe9\\x9f"},
      {"UTF-8", "UTF-8", "\xc3\xa9\xc2\x9b\xc2\xa0", "\xc3\xa9\\xc2\\x9b\xc2\xa0"},
      {"UTF-8", "ISO-8859-1", "\xc2\x85\xc3\xa9", "\\xc2\\x85\xe9"},
      {"CP949", "UTF-8", "\xb0\xa1\x9b.bmp", "\xea\xb0\x80\\x9b.bmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.codePage) + " to " + c.terminal + ": " + FailureReport::printable(c.name));
    NameDisplay display;
    ASSERT_TRUE(display.open(c.codePage, c.terminal));
    EXPECT_EQ(display.show(c.name), c.shown);
  }
}

TEST(FailureReport, PrintableKeepsOneLine) {
  EXPECT_EQ(FailureReport::printable("data\\a.txt"), "data\\a.txt");
  EXPECT_EQ(FailureReport::printable("a\nb\x1b[2J\xFF"), "a\\x0ab\\x1b[2J\\xff");
}

TEST(ExtractName, SplitsAtEitherSeparator) {
  std::string why;
  auto levels = ExtractDirectory::splitName("data\\texture/a b\xB0.bmp", &why);
  ASSERT_TRUE(levels) << why;
  EXPECT_EQ(*levels, (std::vector<std::string>{"data", "texture", "a b\xB0.bmp"}));
  // A dot inside a level is an ordinary character.
  levels = ExtractDirectory::splitName("..a\\b..\\.c", &why);
  ASSERT_TRUE(levels) << why;
  EXPECT_EQ(levels->size(), 3u);
}

TEST(ExtractName, RefusesNamesThatCouldLeaveTheDirectory) {
  for (const char* name :
       {"", "\\abs.txt", "/abs.txt", "\\\\server\\share\\a.txt", "c:\\evil.txt", "C:evil.txt", "..\\evil.txt",
        "../evil.txt", "a\\..\\..\\evil.txt", "a\\..", "a\\\\b.txt", "a/./b.txt", "a.txt\\"}) {
    std::string why;
    EXPECT_FALSE(ExtractDirectory::splitName(name, &why)) << name;
    EXPECT_FALSE(why.empty()) << name;
  }
}

}  // namespace
