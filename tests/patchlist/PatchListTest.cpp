#include "patchlist/PatchList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/TraceHook.h"
#include "tests/support/Sandbox.h"

namespace {

PatchList loadText(const Sandbox& box, const std::string& text) {
  Sandbox::writeFile(box / "patch2.txt", text);
  PatchList list;
  EXPECT_TRUE(list.Load((box / "patch2.txt").string()));
  return list;
}

TEST(PatchListLine, ParsesEachLineLikeTheScanFormat) {
  struct Case {
    const char* line;
    int32_t number;
    const char* name;
    int32_t sub;
  };
  const Case cases[] = {
      {"12 a.pgz", 12, "a.pgz", 0},
      {"12 a.pgz 3", 12, "a.pgz", 3},
      {"  \t12\t a.pgz\t -3 trailing junk", 12, "a.pgz", -3},
      {"12a.pgz", 12, "a.pgz", 0},      // digits end the number, the rest is the name
      {"12 a.pgz 4x", 12, "a.pgz", 4},  // the sub-number stops at the first non-digit
      {"12 a.pgz x4", 12, "a.pgz", 0},  // a sub-number that does not match stays 0
      {"-7 neg.pgz", -7, "neg.pgz", 0},
      {"+7 pos.pgz", 7, "pos.pgz", 0},
      {"7", 7, "", 0},  // a number alone
      {"0 zero.pgz", 0, "zero.pgz", 0},
      {"x 12 a.pgz", 0, "", 0},  // does not begin with a number
      {"", 0, "", 0},
      {"- 5 a.pgz", 0, "", 0},  // a sign without digits
      {"2147483647 max.pgz", 2147483647, "max.pgz", 0},
      {"-2147483648 min.pgz", INT32_MIN, "min.pgz", 0},
      {"2147483648 over.pgz", 0, "", 0},  // does not fit 32 bits: no number at all
      {"99999999999999999999999 a.pgz", 0, "", 0},
      {"5 a.pgz 99999999999", 5, "a.pgz", 0},
      {"12 a.pgz\r", 12, "a.pgz", 0},
  };
  for (const auto& [line, number, name, sub] : cases) {
    SCOPED_TRACE(line);
    const PatchListEntry entry = PatchList::ParseLine(line);
    EXPECT_EQ(entry.number, number);
    EXPECT_EQ(entry.fileName, name);
    EXPECT_EQ(entry.subNumber, sub);
  }
  // A zero byte ends the line as the scanner sees it.
  const PatchListEntry cut = PatchList::ParseLine(std::string("12 a\0b.pgz 4", 12));
  EXPECT_EQ(cut.fileName, "a");
  EXPECT_EQ(cut.subNumber, 0);
}

TEST(PatchListLoad, KeepsOnlyNumberedNamedLinesAndRaisesMaxOnEveryLine) {
  Sandbox box;
  const PatchList list = loadText(box,
                                  "3 c.pgz\n"
                                  "0 zero.pgz\n"
                                  "9\n"
                                  "junk line 100\n"
                                  "\n"
                                  "-20 neg.dpp\r\n"
                                  "5 e.dpp\r\n");
  EXPECT_EQ(list.maxNumber(), 9);
  const std::vector<PatchListEntry> expected = {{-20, 0, "neg.dpp"}, {3, 0, "c.pgz"}, {5, 0, "e.dpp"}};
  EXPECT_EQ(list.entries(), expected);
}

TEST(PatchListLoad, AByteOrderMarkDoesNotHideTheFirstLine) {
  Sandbox box;
  // Saved as UTF-8 with a byte-order mark and CR LF line ends: the first
  // line is an entry like the others. A mark later in the file is text.
  const PatchList list = loadText(box,
                                  "\xEF\xBB\xBF"
                                  "1 d001.dpp\r\n2 d002.dpp\r\n\xEF\xBB\xBF"
                                  "3 d003.dpp\r\n");
  const std::vector<PatchListEntry> expected = {{1, 0, "d001.dpp"}, {2, 0, "d002.dpp"}};
  EXPECT_EQ(list.entries(), expected);
  EXPECT_EQ(list.maxNumber(), 2);
  // A file of the mark alone is empty.
  EXPECT_TRUE(loadText(box, "\xEF\xBB\xBF").entries().empty());
}

TEST(PatchListLoad, OnlyNegativeNumbersLeaveMaxAtZero) {
  Sandbox box;
  const PatchList list = loadText(box, "-1 a.pgz\n-5 b.pgz\n");
  EXPECT_EQ(list.maxNumber(), 0);
  EXPECT_EQ(list.entries().size(), 2u);
}

TEST(PatchListLoad, SortsByNumberThenSubNumberThenName) {
  Sandbox box;
  const PatchList list = loadText(box,
                                  "6 z.pgz\n"
                                  "5 b.pgz\n"
                                  "5 a.pgz 1\n"
                                  "5 B.pgz\n"
                                  "5 b.pgz\n"
                                  "5 c.pgz -1\n"
                                  "4 \xe9.pgz\n"
                                  "4 e.pgz\n");
  const std::vector<PatchListEntry> expected = {
      {4, 0, "e.pgz"},  {4, 0, "\xe9.pgz"},                                    // names compare as unsigned bytes
      {5, -1, "c.pgz"}, {5, 0, "B.pgz"},    {5, 0, "b.pgz"}, {5, 0, "b.pgz"},  // identical lines stay two entries
      {5, 1, "a.pgz"},  {6, 0, "z.pgz"}};
  EXPECT_EQ(list.entries(), expected);
  EXPECT_EQ(list.maxNumber(), 6);
}

TEST(PatchListLoad, LongLinesAreReadInPiecesOf255) {
  Sandbox box;
  // 255 characters of padding make a first piece of their own; the second
  // piece is the entry. A line with a 300-character name gives an entry with
  // the name cut to fit its 255-character piece; the remaining 47 characters
  // hold no number and add nothing.
  const std::string padding(255, ' ');
  const std::string longName = "9 " + std::string(300, 'n');
  const PatchList list = loadText(box, padding + "42 late.pgz\n" + longName + "\n");
  ASSERT_EQ(list.entries().size(), 2u);
  EXPECT_EQ(list.entries()[1], (PatchListEntry{42, 0, "late.pgz"}));
  EXPECT_EQ(list.entries()[0].number, 9);
  EXPECT_EQ(list.entries()[0].fileName, std::string(253, 'n'));
  EXPECT_EQ(list.maxNumber(), 42);
}

TEST(PatchListLoad, BinaryJunkAddsNothingButLinesThatParse) {
  Sandbox box;
  std::string junk;
  for (int i = 0; i < 4096; ++i) junk += static_cast<char>((i * 131 + 7) & 0xff);
  const PatchList list = loadText(box, junk + "\n77 real.pgz\n");
  bool found = false;
  for (const auto& entry : list.entries()) {
    EXPECT_NE(entry.number, 0);
    EXPECT_FALSE(entry.fileName.empty());
    EXPECT_LE(entry.fileName.size(), 254u);
    found = found || entry == PatchListEntry{77, 0, "real.pgz"};
  }
  EXPECT_TRUE(found);
}

TEST(PatchListLoad, MissingFileIsAnEmptyListAndTraced) {
  Sandbox box;
  std::vector<std::string> lines;
  SetTraceSink([&](std::string_view line) { lines.emplace_back(line); });
  PatchList list;
  EXPECT_TRUE(list.Load((box / "absent.txt").string()));
  SetTraceSink({});
  EXPECT_TRUE(list.entries().empty());
  EXPECT_EQ(list.maxNumber(), 0);
  EXPECT_EQ(list.FirstAfter(0), 0u);
  EXPECT_EQ(lines, std::vector<std::string>{"no patch list"});
}

TEST(PatchListLoad, AMillionLinesLoad) {
  Sandbox box;
  std::string text;
  text.reserve(20'000'000);
  for (int i = 1000000; i > 0; --i) text += std::to_string(i) + " p" + std::to_string(i) + ".pgz\n";
  const PatchList list = loadText(box, text);
  ASSERT_EQ(list.entries().size(), 1000000u);
  EXPECT_EQ(list.maxNumber(), 1000000);
  EXPECT_EQ(list.entries().front().number, 1);
  EXPECT_EQ(list.FirstAfter(999998), 999998u);
}

TEST(PatchListFirstAfter, FindsTheFirstEntryNewerThanTheLocalNumber) {
  Sandbox box;
  const PatchList list = loadText(box,
                                  "3 c.pgz\n"
                                  "5 e.pgz\n"
                                  "5 d.pgz -2\n"
                                  "6 f.pgz\n"
                                  "-4 neg.pgz\n");
  // Sorted: -4, 3, (5,-2), (5,0), 6.
  struct Case {
    uint32_t local;
    size_t index;
  };
  const Case cases[] = {
      {0, 1},                              // everything positive
      {2, 1},           {3, 2},            // the key is (4,0,""): (5,-2) is the first after it
      {4, 3},                              // the key is (5,0,""): (5,-2) lies before it and is skipped
      {5, 4},           {6, 5},            // nothing newer: the end
      {100, 5},         {0xFFFFFFFBu, 0},  // -5 as unsigned: the key is -4, the negative entry itself
      {0xFFFFFFFFu, 1},                    // the key wraps to 0
      {0x7FFFFFFFu, 0},                    // the key wraps to INT32_MIN: before everything
  };
  for (const auto& [local, index] : cases) {
    SCOPED_TRACE(local);
    EXPECT_EQ(list.FirstAfter(local), index);
  }
}

}  // namespace
