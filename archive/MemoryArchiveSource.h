#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "archive/ArchiveSource.h"

// A source held wholly in memory, filled chunk by chunk before the archive is
// opened over it. `read` hands out pointers into the buffer itself.
//
// The buffer is never filled with zeros before it is written: a patch of
// hundreds of MiB is received straight into it, and every pass over its
// memory costs time the transfer would wait for. Appends to a large buffer
// bypass the processor's caches (nothing reads those bytes again soon) and are
// complete, as seen from other threads, when append returns.
class MemoryArchiveSource : public ArchiveSource {
 public:
  // Buffers reserved at least this large take streaming appends.
  static constexpr size_t kStreamingCapacity = 16u << 20;

  MemoryArchiveSource() = default;
  MemoryArchiveSource(const MemoryArchiveSource&) = delete;
  MemoryArchiveSource& operator=(const MemoryArchiveSource&) = delete;

  uint32_t size() const override;
  const uint8_t* read(uint32_t offset, uint32_t length) override;

  // Adds `count` bytes at the end. False, with nothing appended, when the
  // source would grow past 0xFFFFFFFF bytes. Appending beyond the reserved
  // room moves the buffer, so pointers from earlier reads become invalid;
  // within it the buffer stays where it is. Bytes already written at the
  // start of spare() are kept where they lie, without a copy. Throws
  // std::bad_alloc when the memory cannot be had.
  [[nodiscard]] bool append(const void* bytes, size_t count);

  // As append, except that the bytes may still be on their way to memory as
  // other threads see it until publish(): a writer that tells another thread
  // about its progress only now and then spares a fence per piece.
  [[nodiscard]] bool appendUnpublished(const void* bytes, size_t count);
  // Completes every earlier appendUnpublished of the calling thread before
  // whatever it stores next (the count another thread reads up to).
  void publish();

  // The reserved room after the bytes appended so far, for a writer that
  // fills it directly and then appends from there.
  std::span<uint8_t> spare() { return {buffer_.get() + size_, capacity_ - size_}; }

  // Reserves room for `count` bytes in total (a hint; never shrinks). Throws
  // std::bad_alloc when the memory cannot be had.
  void reserve(size_t count);

  // Empties the buffer; the reserved room stays.
  void clear();

  // The bytes appended so far. data() is the start of the reserved room even
  // while the source is empty (null when nothing was ever reserved).
  std::span<const uint8_t> bytes() const { return {buffer_.get(), size_}; }

 private:
  struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  // Moves the bytes to a buffer of `capacity` bytes.
  void Grow(size_t capacity);
  bool Append(const void* bytes, size_t count, bool publish);

  std::unique_ptr<uint8_t[], FreeDeleter> buffer_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};
