#pragma once

#include <cstdint>
#include <string>

// The local patch state file: exactly 4 bytes, the little-endian number of
// the last patch level applied. No header, version or checksum.
//
//   +--------+--------+--------+--------+
//   | level (u32, little-endian)        |
//   +--------+--------+--------+--------+
//   0                                   4
inline constexpr size_t kLocalStateSize = 4;

// The level stored in `path`; 0 when the file cannot be opened or holds fewer
// than 4 bytes. Bytes after the first 4 are ignored. When `problem` is given,
// it receives why a file that exists gave no level (short, unreadable, not a
// file) and stays empty otherwise, also for a missing file.
uint32_t ReadLocalStateFile(const std::string& path, std::string* problem = nullptr);

// Replaces `path` with a file of exactly 4 bytes holding `level`. The file is
// written beside it and renamed over it, so a crash leaves the old level or
// the new one, never a truncated file. False (and the old file) on failure,
// including an empty path; errno then holds the reason.
[[nodiscard]] bool WriteLocalStateFile(const std::string& path, uint32_t level);
