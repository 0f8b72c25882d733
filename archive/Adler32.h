#pragma once

#include <cstddef>
#include <cstdint>

// The Adler-32 checksum that ends every zlib stream, computed the same as
// zlib's adler32() but in blocks that the compiler turns into vector code:
// checking a large patch spends most of its time here.
class Adler32 {
 public:
  // The checksum of nothing, where a sum starts.
  static constexpr uint32_t kStart = 1;

  // `adler` continued over the `length` bytes at `data`.
  static uint32_t update(uint32_t adler, const uint8_t* data, size_t length);
};
