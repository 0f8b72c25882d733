/*
 * Checks EntryCodec against fixed expected outputs and round trips: the block transform, the byte
 * shuffle, the digit and cycle tables, the head and mixed ciphers, the name codec and the nibble
 * swap. blockKinds labels each deciphered block by comparing it with the transform, the shuffle
 * and a copy of its input, so each block pattern can be written as one short string.
 */
#include "archive/EntryCodec.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <numeric>
#include <vector>

namespace {

using Block = std::array<uint8_t, 8>;

// Wraps transformBlock so a test can compare whole blocks by value.
Block transform(const Block& in) {
  Block out{};
  EntryCodec::transformBlock(in.data(), out.data());
  return out;
}

TEST(EntryCodec, TransformKnownAnswers) {
  EXPECT_EQ(transform({0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}),
            (Block{0x51, 0x76, 0x05, 0x76, 0x98, 0xEA, 0xD9, 0xEB}));
  EXPECT_EQ(transform({0, 0, 0, 0, 0, 0, 0, 0}), (Block{0x04, 0x04, 0x01, 0x55, 0x55, 0x01, 0x54, 0x55}));
}

// A linear congruential step gives 2000 pseudo-random blocks that are the same on every run;
// applying the transform twice must return each block unchanged.
TEST(EntryCodec, TransformIsItsOwnInverse) {
  uint64_t state = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 2000; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    Block in;
    std::memcpy(in.data(), &state, 8);
    EXPECT_EQ(transform(transform(in)), in);
  }
}

// The bytes move as 3,4,6,0,1,2,5 into outputs 0 to 6. Byte 7 goes through a substitution: 0x00
// becomes 0x2B, while 0x41 stays as it is. The loop checks that unshuffle undoes the shuffle for
// all 256 values of byte 7.
TEST(EntryCodec, ShuffleMovesBytesAndSubstitutesTheLast) {
  Block in{10, 11, 12, 13, 14, 15, 16, 0x00};
  Block out{};
  EntryCodec::shuffleBlock(in.data(), out.data());
  EXPECT_EQ(out, (Block{13, 14, 16, 10, 11, 12, 15, 0x2B}));
  in[7] = 0x41;
  EntryCodec::shuffleBlock(in.data(), out.data());
  EXPECT_EQ(out[7], 0x41);
  Block back{};
  for (int v = 0; v < 256; ++v) {
    in[7] = static_cast<uint8_t>(v);
    EntryCodec::shuffleBlock(in.data(), out.data());
    EntryCodec::unshuffleBlock(out.data(), back.data());
    EXPECT_EQ(back, in);
  }
}

TEST(EntryCodec, DigitsAndCycles) {
  for (const auto& [value, digits] :
       std::vector<std::pair<uint32_t, int>>{{0, 1}, {9, 1}, {99, 2}, {100, 3}, {5000, 4}, {4294967295u, 10}})
    EXPECT_EQ(EntryCodec::digitsOf(value), digits) << value;
  for (const auto& [digits, cycle] : std::vector<std::pair<int, uint32_t>>{
           {1, 1}, {2, 1}, {3, 4}, {4, 5}, {5, 14}, {6, 15}, {7, 22}, {8, 23}, {9, 24}, {10, 25}})
    EXPECT_EQ(EntryCodec::cycleOf(digits), cycle) << digits;
}

// Which of a buffer's blocks a decipher changed, and how: 'T' transformed,
// 'S' shuffled, '.' copied.
std::string blockKinds(const std::vector<uint8_t>& src, const std::vector<uint8_t>& dst) {
  std::string kinds;
  for (size_t c = 0; c * 8 + 8 <= src.size(); ++c) {
    Block in, out, t{}, s{};
    std::memcpy(in.data(), &src[c * 8], 8);
    std::memcpy(out.data(), &dst[c * 8], 8);
    EntryCodec::transformBlock(in.data(), t.data());
    EntryCodec::shuffleBlock(in.data(), s.data());
    kinds += out == t ? 'T' : out == s ? 'S' : out == in ? '.' : '?';
  }
  return kinds;
}

// Byte i is i*7+3 modulo 256. Within 36 bytes no two values repeat, so a moved byte is visible in
// each 8-byte block.
std::vector<uint8_t> distinctBytes(size_t length) {
  std::vector<uint8_t> v(length);
  for (size_t i = 0; i < length; ++i) v[i] = static_cast<uint8_t>(i * 7 + 3);
  return v;
}

// Pattern for cycle 5: blocks 0 to 19 are transformed, and so is block 20. Blocks 21 to 24 and 26
// to 28 are the first seven untransformed blocks, so block 29, the eighth, is shuffled. Counting
// seven more untransformed blocks reaches block 38, which is shuffled next.
TEST(EntryCodec, MixedCipherBlockPattern) {
  // Packed size 5000: 4 digits, cycle 5, 40 blocks.
  std::vector<uint8_t> src = distinctBytes(320), dst(320);
  EntryCodec::decodeMixed(src.data(), 320, dst.data(), 4);
  EXPECT_EQ(blockKinds(src, dst), std::string(20, 'T') + "T....T...ST....T..S.");

  // Below 100 (1 or 2 digits) every block is transformed.
  EntryCodec::decodeMixed(src.data(), 320, dst.data(), 2);
  EXPECT_EQ(blockKinds(src, dst), std::string(40, 'T'));

  // 20 blocks: head and mixed cipher agree.
  std::vector<uint8_t> head(160), mixed(160);
  EntryCodec::decodeHead(src.data(), 160, head.data());
  EntryCodec::decodeMixed(src.data(), 160, mixed.data(), 3);
  EXPECT_EQ(head, mixed);
  EXPECT_EQ(blockKinds({src.begin(), src.begin() + 160}, head), std::string(20, 'T'));
}

TEST(EntryCodec, HeadCipherStopsAfterTwentyBlocks) {
  std::vector<uint8_t> src = distinctBytes(240), dst(240);
  EntryCodec::decodeHead(src.data(), 240, dst.data());
  EXPECT_EQ(blockKinds(src, dst), std::string(20, 'T') + std::string(10, '.'));
}

// For length 163 only bytes 160 to 162 form a partial block, and they must be copied as they are.
// The 16 guard bytes preset to 0xEE must stay unchanged for both ciphers. Lengths 0 and 5 have no
// whole block at all.
TEST(EntryCodec, PartialTrailingBlockIsCopiedAndNothingPastLengthIsTouched) {
  for (uint32_t length : {0u, 5u, 13u, 163u}) {
    std::vector<uint8_t> src = distinctBytes(length + 16);
    for (int mode = 0; mode < 2; ++mode) {
      std::vector<uint8_t> dst(length + 16, 0xEE);
      if (mode == 0)
        EntryCodec::decodeHead(src.data(), length, dst.data());
      else
        EntryCodec::decodeMixed(src.data(), length, dst.data(), 3);
      const uint32_t whole = length / 8 * 8;
      for (uint32_t i = whole; i < length; ++i) EXPECT_EQ(dst[i], src[i]) << length << " " << i;
      for (uint32_t i = length; i < length + 16; ++i) EXPECT_EQ(dst[i], 0xEE) << length << " " << i;
    }
  }
}

TEST(EntryCodec, EncodeIsUndoneByDecode) {
  // The buffer is 300 whole blocks plus a 5-byte tail, so every cycle reaches shuffled blocks and
  // also a partial block.
  std::vector<uint8_t> plain = distinctBytes(8 * 300 + 5), enc(plain.size()), dec(plain.size());
  for (int digits = 1; digits <= 10; ++digits) {
    EntryCodec::encodeMixed(plain.data(), static_cast<uint32_t>(plain.size()), enc.data(), digits);
    EntryCodec::decodeMixed(enc.data(), static_cast<uint32_t>(enc.size()), dec.data(), digits);
    EXPECT_EQ(dec, plain) << digits;
  }
  EntryCodec::encodeHead(plain.data(), static_cast<uint32_t>(plain.size()), enc.data());
  EntryCodec::decodeHead(enc.data(), static_cast<uint32_t>(enc.size()), dec.data());
  EXPECT_EQ(dec, plain);
  std::vector<uint8_t> name = {'a', '.', 'b', 'm', 'p', 0, 0, 0}, field(8), back(8);
  EntryCodec::encodeName(name.data(), 8, field.data());
  EntryCodec::decodeName(field.data(), 8, back.data());
  EXPECT_EQ(back, name);
}

TEST(EntryCodec, SwapNibbles) {
  const uint8_t src[3] = {0x4A, 0x00, 0xF1};
  uint8_t dst[3] = {1, 2, 3};
  EntryCodec::swapNibbles(dst, src, 3);
  EXPECT_EQ(std::vector<uint8_t>(dst, dst + 3), (std::vector<uint8_t>{0xA4, 0x00, 0x1F}));
  // A count of 0 or -4 must leave dst unchanged, which the check on dst[0] confirms.
  EntryCodec::swapNibbles(dst, src, 0);
  EntryCodec::swapNibbles(dst, src, -4);
  EXPECT_EQ(dst[0], 0xA4);
}

}  // namespace
