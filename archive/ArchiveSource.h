#pragma once

#include <cstdint>

// A random-access byte source of fixed size that an archive is read from.
class ArchiveSource {
 public:
  virtual ~ArchiveSource() = default;

  // Number of bytes in the source.
  virtual uint32_t size() const = 0;

  // Pointer to `length` bytes starting at `offset`, or null when the range does
  // not lie wholly inside the source (the check cannot wrap). The bytes stay
  // valid until the next read on the same source or until the source changes;
  // callers copy what they must keep. A zero-length read inside the source
  // yields a non-null pointer.
  virtual const uint8_t* read(uint32_t offset, uint32_t length) = 0;
};
