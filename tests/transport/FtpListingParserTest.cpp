// The LIST parser over lines of both styles and over the lines it must skip.

#include "transport/FtpListingParser.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each row states whether one line parses and, if it does, the name and size. The largest 64-bit
// size parses while one more overflows and is refused. A missing name, an unknown month, a size
// with a non-digit, a 'total' line, and empty or one-character lines are all refused.
TEST(FtpListingParserTest, LinesOfBothStyles) {
  const struct {
    const char* line;
    bool parses;
    const char* name;
    uint64_t size;
  } cases[] = {
      {"-rw-r--r--   1 ftp      ftp          1024 Jan 01 12:00 a.dpp", true, "a.dpp", 1024},
      {"-rw-r--r--   1 ftp      ftp          1024 Jan 01 12:00 a.dpp\r", true, "a.dpp", 1024},
      {"-rw-r--r--   1 ftp      ftp       77 Mar 15  2021 two  spaces.pgz", true, "two  spaces.pgz", 77},
      {"-rw-r--r--   1 ftp         5 Dec  9 09:05 nogroup.pgz", true, "nogroup.pgz", 5},
      {"drwxr-xr-x   2 ftp      ftp          4096 Feb 28 23:59 dir", true, "dir", 4096},
      {"lrwxrwxrwx   1 ftp      ftp            11 Jan 01 12:00 link -> target.dpp", true, "link", 11},
      {"-rw-r--r--   1 ftp      ftp   18446744073709551615 Jan 01 12:00 max", true, "max", 18446744073709551615ull},
      {"01-02-21  10:15AM                 2048 dos.dpp", true, "dos.dpp", 2048},
      {"12-31-2020  11:59PM       <DIR>          dos dir", true, "dos dir", 0},
      {"-rw-r--r--   1 ftp      ftp   18446744073709551616 Jan 01 12:00 overflow", false, "", 0},
      {"-rw-r--r--   1 ftp      ftp          12x Jan 01 12:00 badsize", false, "", 0},
      {"-rw-r--r--   1 ftp      ftp          1024 Jan 01 12:00 ", false, "", 0},
      {"-rw-r--r--   1 ftp      ftp          1024 Foo 01 12:00 nomonth", false, "", 0},
      {"01-02-21  10:15AM                 20x8 dos.dpp", false, "", 0},
      {"01-02-21  10:15AM                 2048", false, "", 0},
      {"total 12", false, "", 0},
      {"", false, "", 0},
      {"-", false, "", 0},
      {"0", false, "", 0},
  };
  // The string is built with an explicit length of 35 so the embedded NUL stays inside it; a name
  // containing the NUL is refused.
  EXPECT_FALSE(FtpListingParser::ParseLine(std::string("-rw-r--r-- 1 o g 3 Jan 01 12:00 a\0b", 35)));
  for (const auto& [line, parses, name, size] : cases) {
    SCOPED_TRACE(line);
    std::optional<FtpListEntry> entry = FtpListingParser::ParseLine(line);
    ASSERT_EQ(entry.has_value(), parses);
    if (!parses) continue;
    EXPECT_EQ(entry->name, name);
    EXPECT_EQ(entry->size, size);
  }
}

// Lines end in CRLF or bare LF, and the last needs no terminator. Blank, 'total' and unparsable
// lines are dropped, while the repeated b.dpp appears twice, the second time with size 5.
TEST(FtpListingParserTest, ListingKeepsServerOrderAndSkipsNoise) {
  auto entries = FtpListingParser::Parse(
      "total 3\r\n"
      "-rw-r--r-- 1 o g 3 Jan 01 12:00 b.dpp\r\n"
      "\r\n"
      "garbage line\n"
      "-rw-r--r-- 1 o g 4 Jan 01 12:00 a.dpp\n"
      "-rw-r--r-- 1 o g 5 Jan 01 12:00 b.dpp");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "b.dpp");
  EXPECT_EQ(entries[1].name, "a.dpp");
  EXPECT_EQ(entries[2].name, "b.dpp");
  EXPECT_EQ(entries[2].size, 5u);
}

// Arbitrary bytes never crash the parser and never yield an empty name.
TEST(FtpListingParserTest, HostileBytesAreHarmless) {
  std::string text;
  uint32_t seed = 7;
  for (int i = 0; i < 20000; ++i) {
    // A fixed seed and a linear congruential step make the bytes the same on every run. The upper
    // bits pick from an alphabet of listing fragments, so near-valid lines are common, and sizeof
    // alphabet - 1 leaves out the terminating NUL.
    seed = seed * 1664525u + 1013904223u;
    const char alphabet[] = "-drwx 0123456789:JanDec<DIR>AMPM\r\n->";
    text.push_back(alphabet[(seed >> 16) % (sizeof alphabet - 1)]);
  }
  for (const FtpListEntry& entry : FtpListingParser::Parse(text)) EXPECT_FALSE(entry.name.empty());
}

}  // namespace
