#pragma once

#include <cstddef>
#include <cstdint>

// Copies `count` bytes to `to` with stores that go to memory without first
// reading the destination lines into the cache. A fresh receive buffer is
// cold, so an ordinary copy would read every line from memory only to
// overwrite it; this halves the memory traffic of filling it. The fence at
// the end orders the streamed stores before whatever the caller stores next
// (a count of bytes that another thread may then read). On processors
// without such stores it is a plain copy.
void StreamingCopy(uint8_t* to, const uint8_t* from, size_t count);

// The same copy without the fence, for a writer that makes many small copies
// and tells other threads about them only now and then: the fence costs about
// as much as streaming a few KiB, so one per copy nearly doubles the time of
// filling a buffer in pieces of 4 KiB. StreamingCopiesDone orders every
// earlier such copy of the calling thread before its next store.
void StreamingCopyUnfenced(uint8_t* to, const uint8_t* from, size_t count);
void StreamingCopiesDone();
