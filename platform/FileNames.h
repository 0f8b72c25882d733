#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// Operations on files by name that the core needs beside the archive's file
// seam: removing, opening for appending, opening a regular
// file for a sequential read, and asking whether two names are one file.
//
// Contract (every implementation):
// - Paths are relative to the current directory or absolute, as bytes: UTF-8
//   on POSIX, the system's ANSI code page on Windows (the code page the
//   game's own names are written in).
// - Descriptors are C runtime descriptors (read, write and close work on
//   them; UniqueFd owns one), not inherited by programs the process starts.
// - Failures leave the reason in errno (mapped onto errno values where the
//   system reports otherwise).

// Removes the file `path` (never a directory). A read-only file is removed
// too where the system would refuse it for that alone.
bool RemoveFile(const std::string& path);

// Opens `path` for writing at its end (every write goes to the end, also
// after the file was emptied through the descriptor): with kCreateEmpty it is
// created or emptied first, readable by everyone and writable by its owner;
// with kExisting it must exist. A descriptor, or -1.
enum class AppendOpen { kCreateEmpty, kExisting };
int OpenForAppending(const std::string& path, AppendOpen mode);

// Opens the regular file `path` for reading without following a link at its
// end; stores its size in `*size`. A descriptor, or -1 (ELOOP for a link,
// EINVAL for anything but a regular file).
int OpenRegularFileForReading(const std::string& path, uint64_t* size);

// Whether `a` and `b` both exist and name the same file (a second link or a
// different spelling of one path included).
bool IsSameFile(const std::string& a, const std::string& b);

// The identity of the file or directory `path` (links followed): two paths
// with equal identities are one file. Nothing when it cannot be reached.
std::optional<std::pair<uint64_t, uint64_t>> FileIdentity(const std::string& path);

// Whether `name` stands for one entry of a directory on this system under
// exactly that name, so it cannot reach anywhere else: not empty, not "." or
// "..", no separator. On Windows '\\' separates too, and a name is also
// refused when the system would read it as something else: ':' (a drive or a
// data stream of another file), the characters the system reserves (<>"|?*
// and controls), a trailing dot or space (the system drops them, so "a." is
// "a"), or a device name such as CON or COM1 (with any extension).
bool IsSingleFileName(std::string_view name);

// A path of the C++ library as the bytes the calls above take, and back.
// The library's own narrow conversions on Windows are not the system's code
// page (nor one another's inverse), so names found by listing a directory go
// through these instead.
std::string PathBytes(const std::filesystem::path& path);
std::filesystem::path PathFromBytes(const std::string& bytes);
