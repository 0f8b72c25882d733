/*
 * Checks ByteRate's two entry points. Parse accepts a whole decimal number with an optional k, M
 * or g suffix that multiplies by a power of 1024, and refuses signs, fractions, spaces, longer
 * suffixes and anything that overflows 64 bits. FromEnvironment reads the limit from the variable
 * ByteRate names: an unset variable gives 0 with the flag cleared, and an unusable value gives 0
 * with the flag set.
 */
#include "platform/ByteRate.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(ByteRate, ParsesWholeNumbersWithBinarySuffixesAndRefusesTheRest) {
  // Each suffix shifts by 10 bits per step: 200k is 200 << 10 = 204800, 3M is 3 << 20 and 1g is 1
  // << 30. The largest accepted value is 2^64 - 1 written out in full.
  const std::pair<std::string, std::optional<uint64_t>> cases[] = {
      {"0", 0},
      {"500", 500},
      {"200k", 200u << 10},
      {"200K", 200u << 10},
      {"3M", 3u << 20},
      {"1g", 1u << 30},
      {"18446744073709551615", 18446744073709551615u},
      {"", std::nullopt},
      {"K", std::nullopt},
      {"-5", std::nullopt},
      {"+5", std::nullopt},
      {"1.5M", std::nullopt},
      {"10 K", std::nullopt},
      {"10KB", std::nullopt},
      {"10x", std::nullopt},
      {"18446744073709551616", std::nullopt},  // one past 64 bits
      {"17179869184G", std::nullopt},          // 2^34 G overflows
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(ByteRate::Parse(text), expected) << "'" << text << "'";
}

TEST(ByteRate, TheEnvironmentGivesALimitOrNoneAndTellsAnUnusableValue) {
  const char* name = ByteRate::kEnvironmentVariable;
  // Starts true so that each call has to clear the flag on its own, rather than pass because the
  // flag was never touched.
  bool invalid = true;
  ::unsetenv(name);
  EXPECT_EQ(ByteRate::FromEnvironment(&invalid), 0u);
  EXPECT_FALSE(invalid);
  ::setenv(name, "64K", 1);
  EXPECT_EQ(ByteRate::FromEnvironment(&invalid), 64u << 10);
  EXPECT_FALSE(invalid);
  ::setenv(name, "fast", 1);
  // "fast" cannot be parsed, so the result is no limit (0) and the flag says the value was refused
  // rather than absent.
  EXPECT_EQ(ByteRate::FromEnvironment(&invalid), 0u);
  EXPECT_TRUE(invalid);
  ::unsetenv(name);
}

}  // namespace
