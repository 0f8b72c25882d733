/*
 * Copies with non-temporal SSE2 stores on x86-64 and with plain memcpy elsewhere.
 * StreamingCopyUnfenced does the copy, StreamingCopiesDone issues the store fence, and
 * StreamingCopy runs one and then the other.
 */
#include "platform/StreamingCopy.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>
#endif

void StreamingCopyUnfenced(uint8_t* to, const uint8_t* from, size_t count) {
#if defined(__x86_64__) || defined(_M_X64)
  constexpr size_t kLine = 64;
  const size_t misaligned = reinterpret_cast<uintptr_t>(to) & 15u;
  // The streaming store needs a 16-byte aligned destination, so a short head is copied first: a
  // destination whose address ends in 7 modulo 16 gives a head of 9 bytes.
  size_t head = misaligned == 0 ? 0 : std::min(count, 16 - misaligned);
  std::memcpy(to, from, head);
  to += head;
  from += head;
  count -= head;
  for (; count >= kLine; count -= kLine, to += kLine, from += kLine) {
    // The source is loaded unaligned, so only the destination needs aligning.
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 48));
    _mm_stream_si128(reinterpret_cast<__m128i*>(to), a);
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + 16), b);
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + 32), c);
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + 48), d);
  }
  // Fewer than 64 bytes are left here for a plain copy.
  std::memcpy(to, from, count);
#else
  std::memcpy(to, from, count);
#endif
}

void StreamingCopiesDone() {
#if defined(__x86_64__) || defined(_M_X64)
  _mm_sfence();
#endif
}

void StreamingCopy(uint8_t* to, const uint8_t* from, size_t count) {
  StreamingCopyUnfenced(to, from, count);
  StreamingCopiesDone();
}
