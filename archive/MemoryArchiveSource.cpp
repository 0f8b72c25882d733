/*
 * Keeps a malloc'd buffer that grows by doubling and holds at most 0xFFFFFFFF bytes. Bytes written
 * in place after spare() are taken without a copy. Appends into a buffer of at least
 * kStreamingCapacity use streaming stores, which publish() or a publishing append completes.
 */
#include "archive/MemoryArchiveSource.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "archive/ArchiveFormat.h"
#include "platform/StreamingCopy.h"

namespace {

constexpr size_t kMaxBytes = 0xFFFFFFFFu;

}  // namespace

uint32_t MemoryArchiveSource::size() const { return static_cast<uint32_t>(size_); }

const uint8_t* MemoryArchiveSource::read(uint32_t offset, uint32_t length) {
  if (!ArchiveFormat::rangeInside(offset, length, size())) return nullptr;
  // An empty buffer may have no data pointer; a zero-length read inside it
  // still succeeds, so hand out a valid address.
  static const uint8_t kNothing = 0;
  // Returns the address of a static byte, so that a zero-length read in range never gets null.
  if (size_ == 0) return &kNothing;
  return buffer_.get() + offset;
}

void MemoryArchiveSource::Grow(size_t capacity) {
  // Uses malloc, so new room is never zero-filled; only the bytes in use are copied across.
  auto* grown = static_cast<uint8_t*>(std::malloc(capacity));
  if (grown == nullptr) throw std::bad_alloc();
  if (size_ > 0) std::memcpy(grown, buffer_.get(), size_);
  buffer_.reset(grown);
  capacity_ = capacity;
}

bool MemoryArchiveSource::append(const void* bytes, size_t count) { return Append(bytes, count, true); }

bool MemoryArchiveSource::appendUnpublished(const void* bytes, size_t count) { return Append(bytes, count, false); }

void MemoryArchiveSource::publish() { StreamingCopiesDone(); }

bool MemoryArchiveSource::Append(const void* bytes, size_t count, bool publish) {
  // Written as a subtraction, so the check itself cannot overflow while size_ is at most
  // kMaxBytes.
  if (count > kMaxBytes - size_) return false;
  if (count == 0) return true;
  const auto* p = static_cast<const uint8_t*>(bytes);
  // The bytes already lie at the end of the buffer, so only the count moves.
  if (p == buffer_.get() + size_ && count <= capacity_ - size_) {
    size_ += count;  // written in place through spare()
    return true;
  }
  if (count > capacity_ - size_) {
    // Grows to double the room, but at least to what is needed: capacity 1000, size 900, count 300
    // gives clamp(2000, 1200, max) = 2000, and a first append of 10 bytes to an empty source gives
    // 10.
    Grow(std::clamp<size_t>(2 * capacity_, size_ + count, kMaxBytes));
  }
  if (capacity_ >= kStreamingCapacity) {
    StreamingCopyUnfenced(buffer_.get() + size_, p, count);
    if (publish) StreamingCopiesDone();
  } else {
    std::memcpy(buffer_.get() + size_, p, count);
  }
  size_ += count;
  return true;
}

void MemoryArchiveSource::reserve(size_t count) {
  count = std::min(count, kMaxBytes);
  if (count > capacity_) Grow(count);
}

// The bytes stay in memory and are overwritten by later appends.
void MemoryArchiveSource::clear() { size_ = 0; }
