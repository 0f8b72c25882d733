#pragma once

// Fixed-width little-endian integers, byte by byte, the way every binary
// file of the client stores them (the resource archive, the package format,
// the patch state file). No alignment is needed and the host's byte order
// never matters. The caller checks that the bytes are there.

#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr size_t kFixed32Size = 4;

// Writes `value` into the 4 bytes at `out`.
inline void encodeFixed32(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
  out[2] = static_cast<uint8_t>(value >> 16);
  out[3] = static_cast<uint8_t>(value >> 24);
}

// The value of the 4 bytes at `in`.
inline uint32_t decodeFixed32(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 | static_cast<uint32_t>(in[2]) << 16 |
         static_cast<uint32_t>(in[3]) << 24;
}

// Appends the 4 bytes of `value` to `out`.
inline void appendFixed32(std::vector<uint8_t>& out, uint32_t value) {
  uint8_t bytes[kFixed32Size];
  encodeFixed32(bytes, value);
  out.insert(out.end(), bytes, bytes + kFixed32Size);
}
