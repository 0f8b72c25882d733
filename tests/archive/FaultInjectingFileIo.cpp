/*
 * Counts and logs each pwrite and fdatasync before deciding its outcome. A call fails with EIO
 * when it is the chosen number, or after any failure while stopAfterFailure is set; every other
 * call is forwarded to the wrapped target.
 */
#include "tests/archive/FaultInjectingFileIo.h"

#include <cerrno>

ssize_t FaultInjectingFileIo::pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  ++writes;
  log.push_back("W" + std::to_string(offset) + "+" + std::to_string(count));
  if ((failed && stopAfterFailure) || writes == failWriteNumber) {
    failed = true;
    errno = EIO;
    return -1;
  }
  return target_->pwrite(fd, buffer, count, offset);
}

int FaultInjectingFileIo::fdatasync(int fd) {
  ++syncs;
  log.push_back("S");
  if ((failed && stopAfterFailure) || syncs == failSyncNumber) {
    failed = true;
    errno = EIO;
    return -1;
  }
  return target_->fdatasync(fd);
}
