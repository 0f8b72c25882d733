#include <windows.h>

#include <cerrno>

#include "platform/MappedFile.h"
#include "platform/win32/WinText.h"

// A read-only view through a file-mapping object. The mapping object is
// closed at once: the view keeps the mapping (and the file) alive until it
// is unmapped, so the caller may close its handle meanwhile, as on POSIX.

namespace {
const uint8_t kNothing = 0;
}  // namespace

MappedFile::~MappedFile() { unmap(); }

bool MappedFile::map(FileIo::Handle file, uint64_t size) {
  unmap();
  if (size == 0) {
    data_ = &kNothing;
    return true;
  }
  if (size > static_cast<uint64_t>(SIZE_MAX)) {
    errno = ENOMEM;
    return false;
  }
  UniqueHandle mapping(::CreateFileMappingW(reinterpret_cast<HANDLE>(file), nullptr, PAGE_READONLY,
                                            static_cast<DWORD>(size >> 32), static_cast<DWORD>(size), nullptr));
  if (!mapping.valid()) {
    SetErrnoFromLastError();
    return false;
  }
  void* at = ::MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(size));
  if (at == nullptr) {
    SetErrnoFromLastError();
    return false;
  }
  data_ = static_cast<const uint8_t*>(at);
  size_ = size;
  mapped_ = true;
  return true;
}

void MappedFile::unmap() {
  if (mapped_) ::UnmapViewOfFile(data_);
  data_ = nullptr;
  size_ = 0;
  mapped_ = false;
}

void MappedFile::adviseSequential() const {
  if (!mapped_) return;
  // Asks the system to read the whole view in ahead of us, in large pieces.
  WIN32_MEMORY_RANGE_ENTRY range{const_cast<uint8_t*>(data_), static_cast<SIZE_T>(size_)};
  (void)::PrefetchVirtualMemory(::GetCurrentProcess(), 1, &range, 0);
}
