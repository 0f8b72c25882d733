#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Room on the disk and permission to write, asked of the file system before
// long work, so that a full disk or a read-only directory is named before
// anything is changed rather than found halfway.
//
// Contract (every implementation):
// - Paths are relative to the current directory or absolute, in UTF-8.
// - Failures leave the reason in errno (mapped onto errno values where the
//   system reports otherwise).

// The bytes this process may still write on the file system that holds
// `path` (a file or a directory); nullopt when it cannot be asked.
std::optional<uint64_t> AvailableBytes(const std::string& path);

// Whether this process may create files in the directory `path`.
bool DirectoryWritable(const std::string& path);
