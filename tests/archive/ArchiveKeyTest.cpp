/*
 * Checks how ArchiveKey turns a name into a hash and a lower-cased copy, how keys order and
 * compare, and that ArchiveEntry::isFile tells files from directories by a dot in the name.
 */
#include "archive/ArchiveKey.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/ArchiveEntry.h"

namespace {

ArchiveKey keyOf(const std::string& name) {
  ArchiveKey key;
  // Through EXPECT_TRUE, a refused name fails the test that calls keyOf instead of passing on an
  // empty key.
  EXPECT_TRUE(key.setName(name.c_str()));
  return key;
}

TEST(ArchiveKey, HashKnownAnswers) {
  struct Case {
    std::string name;
    uint32_t hash;
  };
  const std::vector<Case> cases = {
      {"", 5381},
      {"a", 177670},
      {"A", 177670},     // hashed after lower-casing
      {"\xB0", 177493},  // bytes count as signed values
  };
  // The known answers follow hash * 33 + byte, starting from 5381. For "a" this is 5381 * 33 + 97
  // = 177670. For 0xB0 taken as -80 it is 177573 - 80 = 177493.
  for (const auto& [name, hash] : cases) EXPECT_EQ(keyOf(name).hash, hash) << name;
  EXPECT_EQ(ArchiveKey().hash, 5381u);
  EXPECT_STREQ(ArchiveKey().name, "");
}

TEST(ArchiveKey, LowerCasesAsciiOnlyByteByByte) {
  ArchiveKey key = keyOf("Data\\TEX\xC1\x41.BMP");
  EXPECT_EQ(key.view(), "data\\tex\xC1\x61.bmp");
  // Bytes outside 'A'..'Z' stay as they are, even if a locale would fold them.
  EXPECT_EQ(keyOf("\xC0\xDE@[").view(), "\xC0\xDE@[");
  EXPECT_EQ(keyOf("ReadMe.TXT"), keyOf("readme.txt"));
}

TEST(ArchiveKey, OrdersByHashBeforeName) {
  ArchiveKey low, high;
  low.hash = 0x00000010;
  std::snprintf(low.name, sizeof low.name, "zzz");
  low.length = 3;
  // Signed, 0xF0000000 would be negative and sort below 0x10; the test requires it to sort above.
  high.hash = 0xF0000000;  // above 0x7FFFFFFF: compared unsigned
  std::snprintf(high.name, sizeof high.name, "aaa");
  high.length = 3;
  EXPECT_TRUE(low < high);
  EXPECT_FALSE(high < low);

  // Equal hashes: unsigned bytes, a proper prefix first.
  ArchiveKey a, b, c;
  a.hash = b.hash = c.hash = 7;
  std::snprintf(a.name, sizeof a.name, "ab");
  a.length = 2;
  std::snprintf(b.name, sizeof b.name, "abc");
  b.length = 3;
  // The key "a\xE0" sorts after "abc" because 0xE0 is compared as unsigned and so exceeds 'b'.
  std::snprintf(c.name, sizeof c.name, "a\xE0");
  c.length = 2;
  EXPECT_TRUE(a < b);
  EXPECT_TRUE(b < c);
  EXPECT_FALSE(a == b);
}

TEST(ArchiveKey, NameThatDoesNotFitIsRefusedNotCut) {
  // 251 bytes is the longest name a key accepts.
  const std::string fits(251, 'x');
  const std::string tooLong(252, 'x');
  ArchiveKey key;
  EXPECT_TRUE(key.setName(fits.c_str()));
  EXPECT_EQ(key.length, 251u);
  EXPECT_FALSE(key.setName(tooLong.c_str()));
  // A refused name resets the key to its default state rather than keeping the old or a partial
  // name.
  EXPECT_EQ(key, ArchiveKey());
  EXPECT_FALSE(key.setName(std::string_view("a\0b", 3)));
  EXPECT_FALSE(key.setName(static_cast<const char*>(nullptr)));
}

TEST(ArchiveEntry, FileEntriesHaveADotAnywhere) {
  ArchiveEntry e;
  for (const auto& [name, isFile] : std::vector<std::pair<std::string, bool>>{
           {"data\\a.bmp", true}, {"data\\dir", false}, {".", true}, {"a.b\\c", true}, {"", false}}) {
    ASSERT_TRUE(e.key.setName(name.c_str()));
    EXPECT_EQ(e.isFile(), isFile) << name;
  }
}

}  // namespace
