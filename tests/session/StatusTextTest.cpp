#include "platform/StatusText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(StatusTextWithName, FillsTheFirstPlaceholderAndNeverFormatsEitherText) {
  const struct {
    const char* text;
    std::string name;
    std::string expected;
  } cases[] = {
      {"%s: starting download...", "patch1.dpk", "patch1.dpk: starting download..."},
      {"%s: starting download...", "%s%n%x", "%s%n%x: starting download..."},
      {"%s and %s", "a", "a and %s"},
      {"100%% of %s", "b", "100% of b"},
      {"%%s then %s", "c", "%s then c"},
      {"20% done", "d", "20% done"},
      {"no placeholder", "e", "no placeholder"},
      {"trailing %", "f", "trailing %"},
  };
  for (const auto& [text, name, expected] : cases) {
    EXPECT_EQ(StatusTextWithName(text, name), expected) << text << " / " << name;
  }
}

TEST(StatusTextWithName, CutsALongResultToTheStatusLine) {
  const std::string longName(3 * kStatusTextBytes, 'n');
  const std::string text = StatusTextWithName("%s: starting download...", longName);
  EXPECT_EQ(text, std::string(kStatusTextBytes - 1, 'n'));
}

}  // namespace
