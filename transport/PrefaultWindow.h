#pragma once

#include <cstddef>
#include <cstdint>

// How far the helper that faults in the pages of a large receive buffer may
// run ahead of the transfer filling it. The buffer is reserved at the size the
// server lists, and a listing that promises far more than the server sends
// must not make the client hold that much memory, so the helper starts a step
// only below twice what has arrived plus kAhead: the memory held follows the
// bytes received, while an honest transfer still finds its pages ready well
// before it needs them.
namespace PrefaultWindow {

// Buffers shorter than this are left to the writer.
inline constexpr size_t kMinLength = 16u << 20;
// The helper faults pages in this many bytes at a time.
inline constexpr uint64_t kStep = 4u << 20;
inline constexpr uint64_t kAhead = 64u << 20;

// The offset into the buffer below which the helper may start a step, once
// `received` bytes have arrived.
constexpr uint64_t Limit(uint64_t received) { return 2 * received + kAhead; }

// The most bytes of the buffer the helper can have faulted in by then: a step
// started just below the limit runs a whole step past it.
constexpr uint64_t Ceiling(uint64_t received) { return Limit(received) + kStep; }

}  // namespace PrefaultWindow
