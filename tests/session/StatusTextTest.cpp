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

TEST(FitText, CutsToTheBufferWithoutSplittingACharacter) {
  const std::string hangul = "\xED\x8C\xA9";  // one three-byte character
  const struct {
    std::string text;
    size_t bytes;
    std::string expected;
  } cases[] = {
      {"short", 256, "short"},
      {"abcdef", 6, "abcde"},                       // exactly full: the NUL needs a byte
      {"abcde", 6, "abcde"},
      {"ab" + hangul + "cd", 5, "ab"},              // the cut lands inside the character
      {"ab" + hangul + "cd", 6, "ab" + hangul},     // the character fits whole
      {hangul + hangul, 3, ""},
      {"anything", 0, ""},
  };
  for (const auto& [text, bytes, expected] : cases) {
    EXPECT_EQ(FitText(text, bytes), expected) << text << " in " << bytes;
  }
}

}  // namespace
