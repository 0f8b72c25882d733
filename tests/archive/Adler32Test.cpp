#include "archive/Adler32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

#include "tests/archive/ArchiveTestUtil.h"

namespace {

// zlib's own adler32() is the yardstick: every length around the block and
// the reduction steps, runs continued from any sum, and the bytes that make
// the sums largest (all 0xFF), where an overflow would show.
TEST(Adler32, AgreesWithZlib) {
  const std::vector<uint8_t> noise = NoiseBytes(300000, 9);
  const std::vector<uint8_t> full(300000, 0xFF);
  const size_t lengths[] = {0, 1, 31, 32, 33, 63, 64, 5535, 5536, 5537, 5552, 5553, 11104, 65536, 299999};
  for (const std::vector<uint8_t>* bytes : {&noise, &full}) {
    for (size_t length : lengths) {
      SCOPED_TRACE(testing::Message() << "length " << length << (bytes == &full ? ", all 0xFF" : ", noise"));
      const uLong want = adler32(1, bytes->data(), static_cast<uInt>(length));
      EXPECT_EQ(Adler32::update(Adler32::kStart, bytes->data(), length), want);
      // Continued from a sum near the modulus, in two unequal pieces.
      const uint32_t start = 65520u << 16 | 65520u;
      const size_t half = length / 3;
      EXPECT_EQ(Adler32::update(Adler32::update(start, bytes->data(), half), bytes->data() + half, length - half),
                adler32(start, bytes->data(), static_cast<uInt>(length)));
    }
  }
}

}  // namespace
