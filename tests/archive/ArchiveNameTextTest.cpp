#include "archive/ArchiveNameText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ArchiveNameText, ConvertsTheGamesCodePageAndEscapesWhatIsNoCharacterOfIt) {
  const std::pair<std::string, std::string> cases[] = {
      {"data\\texture\\a b.bmp", "data\\texture\\a b.bmp"},
      // 0xB0A1 and 0xC7D1 are U+AC00 and U+D55C in CP949.
      {"data\\\xb0\xa1\xc7\xd1.spr", "data\\\xea\xb0\x80\xed\x95\x9c.spr"},
      // A lead byte cut off at the end, and one before a byte no trail byte is.
      {"a\xb0", "a\\xb0"},
      {"\xb0.txt", "\\xb0.txt"},
      // 0xFF is no byte of CP949.
      {"\xff\xb0\xa1", "\\xff\xea\xb0\x80"},
  };
  for (const auto& [name, text] : cases) {
    EXPECT_EQ(ArchiveNameText(name), text) << name;
  }
}

}  // namespace
