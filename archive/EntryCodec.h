#pragma once

#include <cstdint>

// The cipher routines of archive entries and of version-1 table names. They
// work on 8-byte blocks; a trailing partial block is copied as it stands.
// None reads or writes past `length`. Stateless and reentrant; `src` and
// `dst` may be the same buffer but must not overlap otherwise.
class EntryCodec {
 public:
  // Number of blocks at the start of an entry that both ciphers transform.
  static constexpr uint32_t kHeadBlocks = 20;

  // The block transform: one round of the standard 64-bit block cipher with
  // an all-zero round key and no exchange of halves, between the initial and
  // final permutations. Its own inverse. `in` and `out` may be the same.
  static void transformBlock(const uint8_t in[8], uint8_t out[8]);

  // Byte shuffle with substitution of byte 7, used by the mixed cipher, and
  // its inverse.
  static void shuffleBlock(const uint8_t in[8], uint8_t out[8]);
  static void unshuffleBlock(const uint8_t in[8], uint8_t out[8]);

  // Head cipher: the first 20 whole blocks are transformed, the rest copied.
  static void decodeHead(const uint8_t* src, uint32_t length, uint8_t* dst);
  static void encodeHead(const uint8_t* src, uint32_t length, uint8_t* dst);

  // Mixed cipher: the first 20 blocks and every block whose index is a
  // multiple of the cycle are transformed; of the others, every 7th is
  // shuffled (the first is the 8th). `digits` selects the cycle; for an
  // entry it is digitsOf(packed size).
  static void decodeMixed(const uint8_t* src, uint32_t length, uint8_t* dst, int digits);
  static void encodeMixed(const uint8_t* src, uint32_t length, uint8_t* dst, int digits);

  // The cycle of the mixed cipher for `digits`.
  static uint32_t cycleOf(int digits);

  // Decimal digits of `value` without leading zeros; 0 has one digit.
  static int digitsOf(uint32_t value);

  // dst[i] = src[i] with its two 4-bit halves exchanged, for i < length;
  // nothing for length <= 0. `dst` may equal `src`.
  static void swapNibbles(uint8_t* dst, const uint8_t* src, int length);

  // Version-1 (0x101 to 0x103) name field body: decodeName turns `length`
  // enciphered bytes into the plain bytes (the name is what precedes the first
  // zero byte); encodeName is its inverse. `length` is a multiple of 8.
  static void decodeName(const uint8_t* src, uint32_t length, uint8_t* dst);
  static void encodeName(const uint8_t* src, uint32_t length, uint8_t* dst);
};
