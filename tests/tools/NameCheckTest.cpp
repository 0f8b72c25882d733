#include <gtest/gtest.h>

#include "tools/ExtractDirectory.h"
#include "tools/FailureReport.h"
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
