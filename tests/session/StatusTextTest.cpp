#include "platform/StatusText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/TransferProgress.h"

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
      {"abcdef", 6, "abcde"},  // exactly full: the NUL needs a byte
      {"abcde", 6, "abcde"},
      {"ab" + hangul + "cd", 5, "ab"},           // the cut lands inside the character
      {"ab" + hangul + "cd", 6, "ab" + hangul},  // the character fits whole
      {hangul + hangul, 3, ""},
      {"anything", 0, ""},
  };
  for (const auto& [text, bytes, expected] : cases) {
    EXPECT_EQ(FitText(text, bytes), expected) << text << " in " << bytes;
  }
}

// The transfer line against the C library's own formatting of the same
// numbers, and the percentage as the progress bar must take it.
TEST(TransferProgress, LineAndPercentOfEveryKindOfPiece) {
  const struct {
    const char* name;
    uint64_t done;
    uint64_t expected;
    float percent;
  } cases[] = {
      {"a.pgz", 100, 1000, 10.0f},      {"a.pgz", 999, 1000, 99.0f},  // truncated, never rounded up
      {"b.dpp", 2, 3, 66.0f},           {"patch2.txt", 3000, 3000, 100.0f},
      {"empty.pgz", 0, 0, 100.0f},       // a file expected empty counts as done
      {"long.pgz", 1025, 1024, 100.0f},  // one piece beyond the listing
      {"huge.pgz", 5000, 1000, 500.0f}, {"a - b.pgz", UINT64_MAX, 4294967295u, 429496736000.0f},
  };
  for (const auto& c : cases) {
    char reference[256];
    std::snprintf(reference, sizeof reference, "%s - %llu/%llu", c.name, static_cast<unsigned long long>(c.done),
                  static_cast<unsigned long long>(c.expected));
    TransferProgress progress{c.name, c.done, c.expected};
    EXPECT_EQ(TransferStatusLine(progress), reference);
    EXPECT_FLOAT_EQ(progress.Percent(), c.percent) << reference;
  }
}

TEST(TransferProgress, ALongNameIsCutLikeEveryStatusLine) {
  const std::string hangul = "\xED\x8C\xA9";
  // The cut at 1023 bytes would land inside the character.
  const std::string name = std::string(kStatusTextBytes - 3, 'n') + hangul;
  EXPECT_EQ(TransferStatusLine(TransferProgress{name, 1, 2}), std::string(kStatusTextBytes - 3, 'n'));
  const std::string exact = std::string(kStatusTextBytes - 1 - 6, 'n');  // "... - 1/2" fills the line
  EXPECT_EQ(TransferStatusLine(TransferProgress{exact, 1, 2}), exact + " - 1/2");
}

}  // namespace
