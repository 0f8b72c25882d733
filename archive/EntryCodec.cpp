/*
 * Builds the entry and name ciphers from one fixed block transform and a byte shuffle. Every table
 * the transform needs is built once, on first use, in a function-local static that every routine
 * reads through tables(). The transform is its own inverse, so the head cipher and the transformed
 * blocks of the mixed cipher decode and encode with the same call. The mixed cipher's two
 * directions differ only in which shuffle they apply. Names add a nibble swap before or after the
 * transform, in opposite order for the two directions.
 */
#include "archive/EntryCodec.h"

#include <cstring>

namespace {

// Tables of the standard 64-bit block cipher, bits numbered 1 (most
// significant bit of byte 0) to 64.
// clang-format off
constexpr uint8_t kInitialPermutation[64] = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,  //
    62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,  //
    57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,  //
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

// The expansion E (32 1 2 3 4 5 4 5 6 ... 31 32 1) is computed in transform().

constexpr uint8_t kPermutation[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                      2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

constexpr uint8_t kSBoxes[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0, 15, 7,  4,  14, 2,  13, 1,  10, 6, 12, 11, 9,  5,  3,  8,
     4,  1,  14, 8, 13, 6,  2,  11, 15, 12, 9,  7,  3,  10, 5, 0,  15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3, 14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10, 3,  13, 4,  7, 15, 2,  8,  14, 12, 0, 1,  10, 6,  9,  11, 5,
     0,  14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,  9,  3, 2,  15, 13, 8,  10, 1, 3,  15, 4,  2,  11, 6, 7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7,  0, 9,  3,  4,  6,  10, 2,  8, 5,  14, 12, 11, 15, 1,
     13, 6,  4,  9,  8, 15, 3,  0,  11, 1,  2,  12, 5,  10, 14, 7,  1,  10, 13, 0, 6,  9,  8,  7,  4,  15, 14, 3, 11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8, 5,  11, 12, 4,  15, 13, 8,  11, 5, 6,  15, 0,  3,  4, 7, 2,  12, 1,  10, 14, 9,
     10, 6,  9,  0, 12, 11, 7,  13, 15, 1, 3, 14, 5,  2,  8,  4,  3,  15, 0,  6, 10, 1,  13, 8,  9, 4, 5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,  14, 11, 2,  12, 4,  7,  13, 1,  5,  0, 15, 10, 3,  9, 8,  6,
     4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,  6,  3, 0,  14, 11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0, 9,  10, 4, 5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11, 10, 15, 4,  2,  7,  12, 9,  5,  6,  1, 13, 14, 0,  11, 3,  8,
     9,  14, 15, 5,  2, 8,  12, 3,  7,  0,  4,  10, 1,  13, 11, 6,  4,  3,  2,  12, 9,  5,  15, 10, 11, 14, 1, 7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0, 8,  13, 3,  12, 9, 7,  5,  10, 6, 1,  13, 0,  11, 7,  4,  9,  1,  10, 14, 3, 5,  12, 2,  15, 8,  6,
     1,  4,  11, 13, 12, 3, 7,  14, 10, 15, 6, 8,  0,  5,  9, 2,  6,  11, 13, 8,  1,  4,  10, 7,  9,  5, 0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4, 6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,  1,  15, 13, 8,  10, 3,  7,  4,  12, 5, 6,  11, 0,  14, 9,  2,
     7,  11, 4,  1, 9,  12, 14, 2,  0,  6,  10, 13, 15, 3,  5,  8,  2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9, 0,  3,  5,  6,  11}};

// Mixed-cipher substitution of byte 7: seven exchanged pairs, its own inverse.
constexpr uint8_t kSubstitutionPairs[7][2] = {{0x00, 0x2B}, {0x01, 0x68}, {0x48, 0x77}, {0x60, 0xFF},
                                              {0x6C, 0x80}, {0xB9, 0xC0}, {0xEB, 0xFE}};
// clang-format on

inline uint64_t bit(uint64_t value, int position, int width) { return (value >> (width - position)) & 1u; }

// The transform reduces to out = in XOR FP(f(R) || 0), because IP and FP are
// inverse permutations and only the left half changes. R is gathered from
// the input bytes with one table per byte; f(R) placed through FP is one table
// per S-box, indexed by that S-box's six expanded input bits.
struct Tables {
  // IP is a permutation, so each bit of R comes from exactly one input bit, and OR-ing the eight
  // per-byte entries rebuilds R with no bit loop at run time.
  uint32_t right[8][256];  // contribution of input byte i to R (bits 33-64 of IP)
  uint64_t round[8][64];   // FP(P(S_i(x)) placed into bits 1-32), as a block
  uint8_t substitution[256];

  Tables() {
    for (int i = 0; i < 8; ++i) {
      for (int v = 0; v < 256; ++v) {
        // Byte v alone at byte position i of an otherwise zero block, so r collects only the R
        // bits that this byte supplies.
        uint64_t block = static_cast<uint64_t>(v) << (56 - 8 * i);
        uint32_t r = 0;
        // Bit k+1 of R is IP output bit 33+k, which is input bit kInitialPermutation[32+k].
        for (int k = 0; k < 32; ++k)
          r |= static_cast<uint32_t>(bit(block, kInitialPermutation[32 + k], 64)) << (31 - k);
        right[i][v] = r;
      }
    }
    // inverse[p] is the position IP moves input bit p to; index 0 stays unused because bits count
    // from 1.
    int inverse[65] = {};
    for (int k = 0; k < 64; ++k) inverse[kInitialPermutation[k]] = k + 1;
    for (int s = 0; s < 8; ++s) {
      for (int x = 0; x < 64; ++x) {
        // The outer two of the six bits choose the row and the middle four the column: x = 0x21
        // (100001) gives row 3, column 0.
        int row = ((x >> 4) & 2) | (x & 1);
        int column = (x >> 1) & 15;
        // S-box s fills the s-th 4-bit group from the top of the 32-bit word, which is where P
        // expects its output.
        uint32_t sOut = static_cast<uint32_t>(kSBoxes[s][row * 16 + column]) << (28 - 4 * s);
        uint32_t f = 0;
        // Applies P: bit k+1 of f is bit kPermutation[k] of the S-box outputs.
        for (int k = 0; k < 32; ++k) f |= static_cast<uint32_t>(bit(sOut, kPermutation[k], 32)) << (31 - k);
        // f lands in bits 1-32 (the left half) of the block that FP = IP^-1
        // turns into the output: output bit j is that block's bit inverse[j].
        uint64_t pre = static_cast<uint64_t>(f) << 32;
        uint64_t out = 0;
        for (int j = 1; j <= 64; ++j) out |= bit(pre, inverse[j], 64) << (64 - j);
        round[s][x] = out;
      }
    }
    // Starting from the identity leaves every byte outside the seven pairs unchanged; writing each
    // pair both ways makes the table its own inverse.
    for (int v = 0; v < 256; ++v) substitution[v] = static_cast<uint8_t>(v);
    for (const auto& pair : kSubstitutionPairs) {
      substitution[pair[0]] = pair[1];
      substitution[pair[1]] = pair[0];
    }
  }
};

// C++ initialises the static exactly once, even when several threads make the first call together.
const Tables& tables() {
  static const Tables instance;
  return instance;
}

// Most significant byte first, matching the numbering in which bit 1 is the top bit of byte 0.
inline uint64_t load64(const uint8_t* p) {
  return static_cast<uint64_t>(p[0]) << 56 | static_cast<uint64_t>(p[1]) << 48 | static_cast<uint64_t>(p[2]) << 40 |
         static_cast<uint64_t>(p[3]) << 32 | static_cast<uint64_t>(p[4]) << 24 | static_cast<uint64_t>(p[5]) << 16 |
         static_cast<uint64_t>(p[6]) << 8 | static_cast<uint64_t>(p[7]);
}

inline void store64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
}

// in may equal out, because r and load64(in) are both read before store64 writes.
inline void transform(const Tables& t, const uint8_t* in, uint8_t* out) {
  uint32_t r = t.right[0][in[0]] | t.right[1][in[1]] | t.right[2][in[2]] | t.right[3][in[3]] | t.right[4][in[4]] |
               t.right[5][in[5]] | t.right[6][in[6]] | t.right[7][in[7]];
  // Expansion: the 34-bit string R32 R1 ... R32 R1; group i is its bits
  // 4i to 4i + 5, counted from the front.
  uint64_t wide = static_cast<uint64_t>(r & 1u) << 33 | static_cast<uint64_t>(r) << 1 | r >> 31;
  // Each 6-bit group indexes its own S-box table; no key is mixed in, so the XOR of the eight
  // tables is the whole round.
  uint64_t mask = t.round[0][(wide >> 28) & 0x3F] ^ t.round[1][(wide >> 24) & 0x3F] ^ t.round[2][(wide >> 20) & 0x3F] ^
                  t.round[3][(wide >> 16) & 0x3F] ^ t.round[4][(wide >> 12) & 0x3F] ^ t.round[5][(wide >> 8) & 0x3F] ^
                  t.round[6][(wide >> 4) & 0x3F] ^ t.round[7][wide & 0x3F];
  // Only the left half changes before FP, so the right half, and with it the mask, is the same for
  // the output. Applying the transform twice therefore restores the block.
  store64(out, load64(in) ^ mask);
}

}  // namespace

void EntryCodec::transformBlock(const uint8_t in[8], uint8_t out[8]) { transform(tables(), in, out); }

// The copy into s lets out be the same array as in.
void EntryCodec::shuffleBlock(const uint8_t in[8], uint8_t out[8]) {
  uint8_t s[8];
  std::memcpy(s, in, 8);
  out[0] = s[3];
  out[1] = s[4];
  out[2] = s[6];
  out[3] = s[0];
  out[4] = s[1];
  out[5] = s[2];
  out[6] = s[5];
  // Byte 7 keeps its place but passes through the substitution.
  out[7] = tables().substitution[s[7]];
}

// Undoes shuffleBlock's moves: shuffleBlock puts byte 6 at position 2, and this puts byte 2 back
// at 6. Byte 7 goes through the same self-inverse substitution.
void EntryCodec::unshuffleBlock(const uint8_t in[8], uint8_t out[8]) {
  uint8_t o[8];
  std::memcpy(o, in, 8);
  out[0] = o[3];
  out[1] = o[4];
  out[2] = o[5];
  out[3] = o[0];
  out[4] = o[1];
  out[5] = o[6];
  out[6] = o[2];
  out[7] = tables().substitution[o[7]];
}

void EntryCodec::decodeHead(const uint8_t* src, uint32_t length, uint8_t* dst) {
  // The copy carries everything past the head, including a partial block, to dst unchanged. The
  // transforms then read src, which is still intact when it equals dst.
  if (src != dst && length > 0) std::memmove(dst, src, length);
  const Tables& t = tables();
  uint32_t blocks = length / 8;
  // A 100-byte entry has 12 whole blocks, all transformed, and 4 copied bytes; a 1000-byte entry
  // has 20 of its 125 blocks transformed.
  if (blocks > kHeadBlocks) blocks = kHeadBlocks;
  for (uint32_t c = 0; c < blocks; ++c) transform(t, src + 8 * c, dst + 8 * c);
}

// The same routine serves both directions, since the transform is its own inverse.
void EntryCodec::encodeHead(const uint8_t* src, uint32_t length, uint8_t* dst) { decodeHead(src, length, dst); }

// Digits 1-2 give a cycle of 1, so every block is transformed; 3-4 give 4-5, 5-6 give 14-15, and 7
// to 10 give 22 to 25.
uint32_t EntryCodec::cycleOf(int digits) {
  if (digits < 3) return 1;
  if (digits < 5) return static_cast<uint32_t>(digits) + 1;
  if (digits < 7) return static_cast<uint32_t>(digits) + 9;
  return static_cast<uint32_t>(digits) + 15;
}

// A 32-bit value has at most 10 digits; digitsOf(1234) is 4, which selects a cycle of 5.
int EntryCodec::digitsOf(uint32_t value) {
  int digits = 1;
  while (value >= 10) {
    value /= 10;
    ++digits;
  }
  return digits;
}

namespace {
template <bool kDecode>
void mixed(const uint8_t* src, uint32_t length, uint8_t* dst, int digits) {
  const Tables& t = tables();
  const uint32_t cycle = EntryCodec::cycleOf(digits);
  const uint32_t blocks = length / 8;
  uint32_t counter = 0;
  uint32_t untilCycle = 0;  // c % cycle, kept without a division per block
  for (uint32_t c = 0; c < blocks; ++c) {
    const uint8_t* in = src + 8 * c;
    uint8_t* out = dst + 8 * c;
    // Transformed blocks do not advance counter. With cycle 5, blocks 0-20 and 25 are transformed,
    // 21-24 and 26-28 are copied as counter reaches 7, and block 29 is shuffled.
    if (c < EntryCodec::kHeadBlocks || untilCycle == 0) {
      transform(t, in, out);
    } else if (counter == 7) {
      // Decoding applies shuffleBlock and encoding applies unshuffleBlock, so encodeMixed followed
      // by decodeMixed with the same digits restores every block.
      if (kDecode)
        EntryCodec::shuffleBlock(in, out);
      else
        EntryCodec::unshuffleBlock(in, out);
      // The shuffled block counts as one of the next seven, so each later shuffle follows six
      // copied blocks.
      counter = 1;
    } else {
      if (in != out) std::memcpy(out, in, 8);
      ++counter;
    }
    if (++untilCycle == cycle) untilCycle = 0;
  }
  // The trailing partial block is never ciphered; when working in place it already holds its
  // bytes.
  uint32_t tail = length % 8;
  if (tail != 0 && src != dst) std::memcpy(dst + 8 * blocks, src + 8 * blocks, tail);
}
}  // namespace

void EntryCodec::decodeMixed(const uint8_t* src, uint32_t length, uint8_t* dst, int digits) {
  mixed<true>(src, length, dst, digits);
}

void EntryCodec::encodeMixed(const uint8_t* src, uint32_t length, uint8_t* dst, int digits) {
  mixed<false>(src, length, dst, digits);
}

void EntryCodec::swapNibbles(uint8_t* dst, const uint8_t* src, int length) {
  // The shift acts on the promoted int, and the cast keeps the low 8 bits, so 0xA5 becomes 0x5A.
  for (int i = 0; i < length; ++i) dst[i] = static_cast<uint8_t>(src[i] << 4 | src[i] >> 4);
}

// Swap, then transform; encodeName runs the same two steps in reverse order, which undoes this
// because each step is its own inverse.
void EntryCodec::decodeName(const uint8_t* src, uint32_t length, uint8_t* dst) {
  swapNibbles(dst, src, static_cast<int>(length));
  const Tables& t = tables();
  // Blocks are transformed in place in dst; src is read only by the swap.
  for (uint32_t c = 0; c < length / 8; ++c) transform(t, dst + 8 * c, dst + 8 * c);
}

void EntryCodec::encodeName(const uint8_t* src, uint32_t length, uint8_t* dst) {
  const Tables& t = tables();
  // The copy lets the transform and the swap both work in place on dst.
  if (src != dst && length > 0) std::memmove(dst, src, length);
  for (uint32_t c = 0; c < length / 8; ++c) transform(t, dst + 8 * c, dst + 8 * c);
  swapNibbles(dst, dst, static_cast<int>(length));
}
