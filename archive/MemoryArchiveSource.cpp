#include "archive/MemoryArchiveSource.h"

#include <algorithm>
#include <cstring>
#include <new>

#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "archive/ArchiveFormat.h"

namespace {

constexpr size_t kMaxBytes = 0xFFFFFFFFu;

// Copies `count` bytes to `to` with stores that go to memory without first
// reading the destination lines into the cache. A fresh patch buffer is cold,
// so an ordinary copy would read every line from memory only to overwrite it;
// this halves the memory traffic of receiving a patch. The fence at the end
// orders the streamed stores before whatever the caller stores next (the
// count of bytes that another thread may then read).
void StreamingCopy(uint8_t* to, const uint8_t* from, size_t count) {
#if defined(__x86_64__) || defined(_M_X64)
  constexpr size_t kLine = 64;
  const size_t misaligned = reinterpret_cast<uintptr_t>(to) & 15u;
  size_t head = misaligned == 0 ? 0 : std::min(count, 16 - misaligned);
  std::memcpy(to, from, head);
  to += head;
  from += head;
  count -= head;
  for (; count >= kLine; count -= kLine, to += kLine, from += kLine) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 48));
    _mm_stream_si128(reinterpret_cast<__m128i*>(to), a);
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + 16), b);
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + 32), c);
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + 48), d);
  }
  std::memcpy(to, from, count);
  _mm_sfence();
#else
  std::memcpy(to, from, count);
#endif
}

}  // namespace

uint32_t MemoryArchiveSource::size() const { return static_cast<uint32_t>(size_); }

const uint8_t* MemoryArchiveSource::read(uint32_t offset, uint32_t length) {
  if (!ArchiveFormat::rangeInside(offset, length, size())) return nullptr;
  // An empty buffer may have no data pointer; a zero-length read inside it
  // still succeeds, so hand out a valid address.
  static const uint8_t kNothing = 0;
  if (size_ == 0) return &kNothing;
  return buffer_.get() + offset;
}

void MemoryArchiveSource::Grow(size_t capacity) {
  auto* grown = static_cast<uint8_t*>(std::malloc(capacity));
  if (grown == nullptr) throw std::bad_alloc();
  if (size_ > 0) std::memcpy(grown, buffer_.get(), size_);
  buffer_.reset(grown);
  capacity_ = capacity;
}

bool MemoryArchiveSource::append(const void* bytes, size_t count) {
  if (count > kMaxBytes - size_) return false;
  if (count == 0) return true;
  if (count > capacity_ - size_) {
    Grow(std::clamp<size_t>(2 * capacity_, size_ + count, kMaxBytes));
  }
  const auto* p = static_cast<const uint8_t*>(bytes);
  if (capacity_ >= kStreamingCapacity) {
    StreamingCopy(buffer_.get() + size_, p, count);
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

void MemoryArchiveSource::clear() { size_ = 0; }
