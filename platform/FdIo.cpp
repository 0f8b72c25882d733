/*
 * Calls write() until every byte is taken, retrying EINTR and treating a zero-byte write as EIO so
 * the loop cannot spin.
 */
#include "platform/FdIo.h"

#include <unistd.h>

#include <cerrno>

bool WriteAll(int fd, const void* data, size_t size) {
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = ::write(fd, next, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) {
      errno = EIO;
      return false;
    }
    next += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}
