#include "archive/MemoryArchiveSource.h"

#include "archive/ArchiveFormat.h"

uint32_t MemoryArchiveSource::size() const { return static_cast<uint32_t>(buffer_.size()); }

const uint8_t* MemoryArchiveSource::read(uint32_t offset, uint32_t length) {
  if (!ArchiveFormat::rangeInside(offset, length, size())) return nullptr;
  // An empty buffer has no data pointer; a zero-length read inside it still
  // succeeds, so hand out a valid address.
  static const uint8_t kNothing = 0;
  if (buffer_.empty()) return &kNothing;
  return buffer_.data() + offset;
}

bool MemoryArchiveSource::append(const void* bytes, size_t count) {
  if (count > 0xFFFFFFFFu - buffer_.size()) return false;
  if (count == 0) return true;
  const auto* p = static_cast<const uint8_t*>(bytes);
  buffer_.insert(buffer_.end(), p, p + count);
  return true;
}

void MemoryArchiveSource::reserve(size_t count) {
  if (count > 0xFFFFFFFFu) count = 0xFFFFFFFFu;
  buffer_.reserve(count);
}

void MemoryArchiveSource::clear() { buffer_.clear(); }
