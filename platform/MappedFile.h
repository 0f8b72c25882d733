#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/FileIo.h"

// A read-only view of a whole open file in memory, so that large reads cost
// no copy into a buffer of ours and can be shared by threads: the bytes stay
// where they are until the view is dropped.
//
// Contract (every implementation):
// - map() maps `size` bytes of an open file (a FileIo::Handle of
//   FileIo::system()); the handle stays the caller's and may be closed
//   while the view lives.
// - A zero size gives an empty view that is valid (data() is not null).
// - The file must not shrink while it is mapped: the lock its opener holds
//   keeps our own tools from it, and no other writer is expected.
// - Failure leaves the object empty and the reason in errno.
class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // Maps the first `size` bytes of `file`, dropping any earlier view first.
  [[nodiscard]] bool map(FileIo::Handle file, uint64_t size);
  // Drops the view. Does nothing when there is none.
  void unmap();

  const uint8_t* data() const { return data_; }
  uint64_t size() const { return size_; }

  // Tells the system the view will be read front to back once, so it reads
  // ahead generously. Only a hint.
  void adviseSequential() const;

 private:
  const uint8_t* data_ = nullptr;
  uint64_t size_ = 0;
  bool mapped_ = false;
};
