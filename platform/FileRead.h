#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Plain reads of small files and sizes, without locks, for files that are
// only looked at (the allow file, a local copy whose size is checked).
//
// Contract (every implementation):
// - Paths are relative to the current directory or absolute, in UTF-8.
// - Only regular files count: a directory, device or FIFO under the name is
//   treated like a missing file, and opening never blocks on one.
// - Failures leave the reason in errno (mapped onto errno values where the
//   system reports otherwise).

// The size of the regular file at `path`; nullopt when there is none or it
// cannot be examined.
std::optional<uint64_t> RegularFileSize(const std::string& path);

enum class ReadHeadResult {
  kRead,        // `*bytes` holds the first min(limit, file size) bytes
  kCannotOpen,  // no regular file there, or it cannot be opened
  kFailed,      // opened, but reading failed; `*bytes` is empty
};

// Reads the first `limit` bytes of the regular file at `path` (fewer when the
// file is shorter).
ReadHeadResult ReadFileHead(const std::string& path, size_t limit, std::vector<uint8_t>* bytes);
