#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Replacing files so that a crash at any moment leaves either the old or the
// new file under the name, never a truncated one and never none. Paths are
// relative to the current directory or absolute. Failures go to TraceHook.

// Writes `size` bytes to a temporary file beside `path`, syncs it, renames it
// over `path` and syncs the directory. On failure `path` is untouched and the
// temporary file is removed.
[[nodiscard]] bool WriteFileAtomically(const std::string& path, const uint8_t* data, size_t size);

// Renames `from` over `to` (atomically replacing it when it exists) and syncs
// the directory so that the rename survives a crash. On failure both files
// are as they were.
[[nodiscard]] bool ReplaceFileAtomically(const std::string& from, const std::string& to);
