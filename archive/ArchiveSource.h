#pragma once

#include <cstdint>

class FileArchiveSource;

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

  // The open file whose bytes these are, at the same offsets, so a writer
  // may have the system copy them file to file; null for a source that has
  // no file behind it. Valid while the source is.
  virtual const FileArchiveSource* backingFile() const { return nullptr; }
};
