#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "archive/ArchiveSource.h"

// A source held wholly in memory, filled chunk by chunk before the archive is
// opened over it. `read` hands out pointers into the buffer itself.
class MemoryArchiveSource : public ArchiveSource {
 public:
  MemoryArchiveSource() = default;
  MemoryArchiveSource(const MemoryArchiveSource&) = delete;
  MemoryArchiveSource& operator=(const MemoryArchiveSource&) = delete;

  uint32_t size() const override;
  const uint8_t* read(uint32_t offset, uint32_t length) override;

  // Adds `count` bytes at the end. False, with nothing appended, when the
  // source would grow past 0xFFFFFFFF bytes. Appending may move the buffer, so
  // pointers from earlier reads become invalid.
  [[nodiscard]] bool append(const void* bytes, size_t count);

  // Reserves room for `count` bytes in total (a hint; never shrinks).
  void reserve(size_t count);

  // Empties the buffer.
  void clear();

  const std::vector<uint8_t>& bytes() const { return buffer_; }

 private:
  std::vector<uint8_t> buffer_;
};
