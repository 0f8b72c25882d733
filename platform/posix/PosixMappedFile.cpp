/*
 * Maps a file read-only and shared and exposes its bytes through data_; unmap() runs before each
 * map and on destruction.
 */
#include <sys/mman.h>

#include "platform/MappedFile.h"

namespace {
const uint8_t kNothing = 0;
}  // namespace

MappedFile::~MappedFile() { unmap(); }

bool MappedFile::map(FileIo::Handle file, uint64_t size) {
  unmap();
  // An empty file cannot be mapped, so data_ points at a static byte with size 0 and mapped_
  // false, leaving unmap nothing to release.
  if (size == 0) {
    data_ = &kNothing;
    return true;
  }
  void* at = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, static_cast<int>(file), 0);
  if (at == MAP_FAILED) return false;
  data_ = static_cast<const uint8_t*>(at);
  size_ = size;
  mapped_ = true;
  return true;
}

void MappedFile::unmap() {
  if (mapped_) ::munmap(const_cast<uint8_t*>(data_), static_cast<size_t>(size_));
  data_ = nullptr;
  size_ = 0;
  mapped_ = false;
}

// Hints sequential access and early read-ahead; failures are ignored.
void MappedFile::adviseSequential() const {
  if (!mapped_) return;
  ::madvise(const_cast<uint8_t*>(data_), static_cast<size_t>(size_), MADV_SEQUENTIAL);
  ::madvise(const_cast<uint8_t*>(data_), static_cast<size_t>(size_), MADV_WILLNEED);
}
