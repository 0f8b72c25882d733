// The progress line: what it shows, how often it is redrawn and that it is
// gone at the end.

#include "tools/ProgressMeter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string readAll(std::FILE* file) {
  std::rewind(file);
  std::string text;
  for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
  return text;
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(ProgressMeter, FiguresGiveBytesRateAndTimeLeft) {
  const struct {
    uint64_t done, total;
    double elapsed;
    const char* text;
  } cases[] = {
      {0, 0, 0, "0 B of 0 B"},
      {512, 1000, 0.1, "512 B of 1000 B"},  // too early for a rate
      {64ull << 20, 256ull << 20, 2.0, "64.0 MiB of 256.0 MiB, 32.0 MiB/s, 0:06 left"},
      {1ull << 30, 5ull << 30, 4.0, "1.0 GiB of 5.0 GiB, 256.0 MiB/s, 0:16 left"},
      {1000, 3601000, 1.0, "1000 B of 3.4 MiB, 1000 B/s, 1:00:00 left"},
      {300, 200, 1.0, "200 B of 200 B, 200 B/s, 0:00 left"},  // done past total is shown as total
  };
  for (const auto& c : cases) EXPECT_EQ(ProgressMeter::figures(c.done, c.total, c.elapsed), c.text);
}

TEST(ProgressMeter, RedrawsFourTimesASecondAndClearsTheLineAtTheEnd) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  double now = 100.0;
  {
    ProgressMeter meter("merging", true, out, [&] { return now; });
    // An update every 10 ms for 2 seconds.
    for (int i = 0; i <= 200; ++i) {
      meter.update(static_cast<uint64_t>(i) << 20, 200ull << 20);
      now += 0.01;
    }
    const std::string drawn = readAll(out);
    const size_t draws = count(drawn, "\rmerging ");
    EXPECT_GE(draws, 8u);
    EXPECT_LE(draws, 9u);
    EXPECT_TRUE(drawn.find("MiB/s, 0:0") != std::string::npos) << drawn;
    std::fseek(out, 0, SEEK_END);
    meter.finish();
    meter.finish();
    const std::string all = readAll(out);
    EXPECT_EQ(all.substr(all.size() - 4), "\r\033[K");
    EXPECT_EQ(count(all, "\r\033[K"), 1u);
    std::fseek(out, 0, SEEK_END);
  }
  // Nothing more once finished, and nothing at all when disabled.
  const size_t length = readAll(out).size();
  {
    ProgressMeter quiet("merging", false, out, [&] { return now; });
    quiet.update(1, 2);
  }
  EXPECT_EQ(readAll(out).size(), length);
  std::fclose(out);
}

}  // namespace
