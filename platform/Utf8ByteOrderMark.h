#pragma once

#include <cstddef>
#include <cstdint>

// The UTF-8 byte-order mark (EF BB BF) that some editors put at the start of
// a text file. The server's text files (the allow file, the patch list) are
// read as if it were not there.
namespace Utf8ByteOrderMark {

inline constexpr unsigned char kBytes[3] = {0xEF, 0xBB, 0xBF};

// 3 when `data` (of `size` bytes, the start of a file) begins with the mark,
// otherwise 0.
inline size_t Length(const void* data, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  if (bytes == nullptr || size < sizeof kBytes) return 0;
  return bytes[0] == kBytes[0] && bytes[1] == kBytes[1] && bytes[2] == kBytes[2] ? sizeof kBytes : 0;
}

}  // namespace Utf8ByteOrderMark
