/*
 * Path helpers on POSIX: removing a file, opening for append, opening a regular file for reading,
 * and comparing files by device and inode. Paths stay native bytes, so PathBytes and PathFromBytes
 * pass them through unchanged.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/FileNames.h"
#include "platform/UniqueFd.h"

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

int OpenForAppending(const std::string& path, AppendOpen mode) {
  // kExisting fails when the file is missing; the other mode creates the file or empties it.
  if (mode == AppendOpen::kExisting) return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
}

// O_NOFOLLOW refuses a final symlink, and the type is checked on the open descriptor, so it cannot
// change between check and use. On success the returned descriptor belongs to the caller.
int OpenRegularFileForReading(const std::string& path, uint64_t* size) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return -1;
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return -1;
  }
  *size = static_cast<uint64_t>(st.st_size);
  return fd.release();
}

// Accepts exactly one path component: "a.txt" passes, while "", ".", "..", "a/b" and any name
// holding a NUL fail.
bool IsSingleFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// stat follows symlinks, so a link and its target count as the same file; a missing path gives
// false.
bool IsSameFile(const std::string& a, const std::string& b) {
  struct stat first {
  }, second{};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

std::optional<std::pair<uint64_t, uint64_t>> FileIdentity(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::make_pair(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino));
}

std::string PathBytes(const std::filesystem::path& path) { return path.string(); }

std::filesystem::path PathFromBytes(const std::string& bytes) { return std::filesystem::path(bytes); }
