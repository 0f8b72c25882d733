#include "archive/TableInflation.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

std::vector<uint8_t> someTable(size_t size) {
  std::vector<uint8_t> bytes(size);
  uint32_t state = 12345;
  for (size_t i = 0; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    // Half text, half noise, so the stream mixes stored and coded blocks.
    bytes[i] = (i / 4096) % 2 == 0 ? static_cast<uint8_t>('a' + i % 23) : static_cast<uint8_t>(state >> 24);
  }
  return bytes;
}

std::vector<uint8_t> packed(const std::vector<uint8_t>& bytes) {
  uLongf length = compressBound(static_cast<uLong>(bytes.size()));
  std::vector<uint8_t> out(length);
  EXPECT_EQ(compress(out.data(), &length, bytes.data(), static_cast<uLong>(bytes.size())), Z_OK);
  out.resize(length);
  return out;
}

struct Outcome {
  TableInflation::State state = TableInflation::State::kRunning;
  size_t inflated = 0;
  int zlibCode = Z_OK;
  bool onHelper = false;
  size_t firstDifference = SIZE_MAX;  // among the bytes handed out
};

// Drives an inflation as a reader does, checking on every call that the
// count only grows and noting whether the bytes handed out so far, which
// must never change afterwards, are those of `want`.
Outcome drive(const std::vector<uint8_t>& stream, std::vector<uint8_t>& out, const std::vector<uint8_t>& want) {
  TableInflation inflation(stream.data(), static_cast<uint32_t>(stream.size()), out.data(), out.size());
  Outcome outcome;
  outcome.onHelper = inflation.onHelper();
  std::vector<uint8_t> seen;
  while (outcome.state == TableInflation::State::kRunning) {
    const size_t before = outcome.inflated;
    outcome.state = inflation.next(&outcome.inflated);
    EXPECT_GE(outcome.inflated, before);
    EXPECT_LE(outcome.inflated, out.size());
    // What was handed out before is still there.
    EXPECT_TRUE(std::equal(seen.begin(), seen.end(), out.begin()));
    seen.assign(out.begin(), out.begin() + static_cast<ptrdiff_t>(outcome.inflated));
  }
  outcome.zlibCode = inflation.zlibCode();
  for (size_t i = 0; i < outcome.inflated && i < want.size(); ++i)
    if (out[i] != want[i]) {
      outcome.firstDifference = i;
      break;
    }
  return outcome;
}

// Small tables inflate on the caller's thread, large ones on a helper; both
// hand out the same bytes and fail the same way.
TEST(TableInflation, HandsOutFinalBytesAndFailsDamagedStreamsOnEitherThread) {
  const bool twoCores = std::thread::hardware_concurrency() >= 2;
  for (size_t size : {size_t{1000}, size_t{600 * 1024}, TableInflation::kHelperFrom + 300 * 1024}) {
    SCOPED_TRACE(size);
    const std::vector<uint8_t> table = someTable(size);
    const std::vector<uint8_t> stream = packed(table);
    std::vector<uint8_t> cut(stream.begin(), stream.end() - 5);
    std::vector<uint8_t> wrongSum = stream;
    ASSERT_FALSE(wrongSum.empty());
    wrongSum[wrongSum.size() - 1] ^= 1;
    std::vector<uint8_t> garbled = stream;
    for (size_t i = garbled.size() / 3; i < garbled.size() / 3 + std::min<size_t>(64, garbled.size() / 3); ++i)
      garbled[i] ^= 0x5A;

    struct Case {
      const char* what;
      const std::vector<uint8_t>& stream;
      size_t room;
      bool ends;
      int zlibCode;  // for a failure; Z_OK: any code
    };
    const Case cases[] = {
        {"whole, with room to spare", stream, size + 8, true, Z_OK},
        {"exactly the room it needs", stream, size, true, Z_OK},
        {"cut short", cut, size + 8, false, Z_BUF_ERROR},
        {"more than the room", stream, size - 1, false, Z_BUF_ERROR},
        {"wrong checksum", wrongSum, size + 8, false, Z_DATA_ERROR},
        {"garbled", garbled, size + 8, false, Z_OK},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      std::vector<uint8_t> out(c.room);
      const Outcome outcome = drive(c.stream, out, table);
      EXPECT_EQ(outcome.onHelper, twoCores && c.room >= TableInflation::kHelperFrom);
      if (c.ends) {
        EXPECT_EQ(outcome.state, TableInflation::State::kEnded);
        EXPECT_EQ(outcome.inflated, size);
        EXPECT_EQ(outcome.firstDifference, SIZE_MAX);
        EXPECT_EQ(outcome.zlibCode, Z_OK);
        continue;
      }
      EXPECT_EQ(outcome.state, TableInflation::State::kFailed);
      if (c.zlibCode != Z_OK) {
        EXPECT_EQ(outcome.zlibCode, c.zlibCode);
      } else {
        EXPECT_NE(outcome.zlibCode, Z_OK);
      }
      // Undamaged streams hand out nothing but the table's own bytes.
      if (&c.stream != &garbled) {
        EXPECT_EQ(outcome.firstDifference, SIZE_MAX);
      }
    }
  }
}

// A reader that gives up halfway (a damaged record) drops the inflation
// while the helper is still at work; nothing waits forever or writes late.
TEST(TableInflation, AbandonedHalfwayStopsTheHelper) {
  const std::vector<uint8_t> table = someTable(TableInflation::kHelperFrom * 2);
  const std::vector<uint8_t> stream = packed(table);
  for (int round = 0; round < 5; ++round) {
    std::vector<uint8_t> out(table.size() + 8);
    {
      TableInflation inflation(stream.data(), static_cast<uint32_t>(stream.size()), out.data(), out.size());
      size_t n = 0;
      ASSERT_NE(inflation.next(&n), TableInflation::State::kFailed);
    }
    out.clear();  // the helper is gone: freeing the buffer is safe
  }
}

}  // namespace
