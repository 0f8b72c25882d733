#include "platform/FileNames.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Names that stand for one entry on every system, and names that reach
// somewhere else on every system.
TEST(IsSingleFileNameTest, SeparatorsAndDotNamesAreRefusedEverywhere) {
  const struct {
    std::string name;
    bool single;
  } cases[] = {
      {"data.pak", true}, {"patch.001", true}, {"\xc7\xd1\xb1\xdb.dat", true},
      {"..data", true},   {"a b", true},       {"", false},
      {".", false},       {"..", false},       {"../game.exe", false},
      {"/etc", false},    {"dir/file", false}, {std::string("a\0b", 3), false},
  };
  for (const auto& [name, single] : cases) {
    EXPECT_EQ(IsSingleFileName(name), single) << name;
  }
}

// What Windows reads as another place: a backslash is a separator there, ':'
// names a drive or a data stream, a trailing dot or space is dropped (so the
// name is another file's), and device names exist in every directory. On
// other systems these are ordinary bytes of one name.
TEST(IsSingleFileNameTest, NamesWindowsReadsAsAnotherPlace) {
  const char* const names[] = {
      "..\\game.exe", "a\\b", "C:",  "c:evil", "data.pak:stream", "name.",    "name ",   "CON",
      "con.txt",      "NUL",  "aux", "COM1",   "lpt9.dat",        "CON .txt", "what?",   "a*",
      "a<b",          "a>b",  "a|b", "a\"b",   "tab\there",       "PRN.",     "CONOUT$",
  };
  for (const char* name : names) {
#ifdef _WIN32
    EXPECT_FALSE(IsSingleFileName(name)) << name;
#else
    EXPECT_TRUE(IsSingleFileName(name)) << name;
#endif
  }
  // Close to a device name, but not one.
  for (const char* name : {"CONSOLE", "COM10", "LPT0", "nul_", "com"}) {
    EXPECT_TRUE(IsSingleFileName(name)) << name;
  }
}

}  // namespace
