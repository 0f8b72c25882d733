#include "archive/Adler32.h"

#include <algorithm>

namespace {

constexpr uint32_t kModulus = 65521;
// The most bytes after which the second sum still fits 32 bits before it is
// reduced (zlib's NMAX), rounded down to whole blocks.
constexpr size_t kBlock = 32;
constexpr size_t kRun = 5552 / kBlock * kBlock;

}  // namespace

uint32_t Adler32::update(uint32_t adler, const uint8_t* data, size_t length) {
  uint32_t a = adler & 0xFFFF;
  uint32_t b = adler >> 16;
  while (length > 0) {
    size_t run = std::min(length, kRun);
    length -= run;
    // Over a block of 32 bytes c0..c31, a gains their sum and b gains
    // 32 * a + 32 * c0 + 31 * c1 + ... + 1 * c31: the same totals as adding
    // byte by byte, without a chain from each byte to the next.
    for (; run >= kBlock; run -= kBlock, data += kBlock) {
      uint32_t sum = 0;
      uint32_t weighted = 0;
      for (size_t i = 0; i < kBlock; ++i) {
        sum += data[i];
        weighted += static_cast<uint32_t>(kBlock - i) * data[i];
      }
      b += static_cast<uint32_t>(kBlock) * a + weighted;
      a += sum;
    }
    for (; run > 0; --run, ++data) {
      a += *data;
      b += a;
    }
    a %= kModulus;
    b %= kModulus;
  }
  return b << 16 | a;
}
