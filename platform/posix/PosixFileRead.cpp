/*
 * Reports the size and reads the leading bytes of regular files, refusing any other file type with
 * EINVAL.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/FileRead.h"
#include "platform/UniqueFd.h"

// stat follows symlinks, so a link to a regular file reports its target's size.
std::optional<uint64_t> RegularFileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return std::nullopt;
  }
  return static_cast<uint64_t>(st.st_size);
}

ReadHeadResult ReadFileHead(const std::string& path, size_t limit, std::vector<uint8_t>* bytes) {
  bytes->clear();
  // O_NONBLOCK keeps open from hanging on a FIFO before fstat rejects it.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return ReadHeadResult::kCannotOpen;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return ReadHeadResult::kCannotOpen;
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return ReadHeadResult::kCannotOpen;
  }
  // Reads until limit bytes, retrying on EINTR and stopping at end of file: limit 4096 on a
  // 100-byte file yields 100 bytes and kRead. A read error clears the bytes.
  bytes->resize(limit);
  size_t done = 0;
  while (done < limit) {
    const ssize_t got = ::read(fd.get(), bytes->data() + done, limit - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      bytes->clear();
      return ReadHeadResult::kFailed;
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  bytes->resize(done);
  return ReadHeadResult::kRead;
}
