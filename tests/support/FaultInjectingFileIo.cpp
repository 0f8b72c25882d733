/*
 * Counts and logs each writeAt and syncData call, fails the chosen ones, and passes the rest to
 * the wrapped system FileIo.
 */
#include "tests/support/FaultInjectingFileIo.h"

#include <cerrno>

int64_t FaultInjectingFileIo::writeAt(Handle file, const void* buffer, size_t count, uint64_t offset) {
  ++writes;
  log.push_back("W" + std::to_string(offset) + "+" + std::to_string(count));
  // `failed` is shared by writes and syncs, so with stopAfterFailure a failed sync also fails
  // every later write.
  if ((failed && stopAfterFailure) || writes == failWriteNumber) {
    failed = true;
    errno = failErrno;
    return -1;
  }
  return target_->writeAt(file, buffer, count, offset);
}

bool FaultInjectingFileIo::syncData(Handle file) {
  ++syncs;
  log.push_back("S");
  if ((failed && stopAfterFailure) || syncs == failSyncNumber) {
    failed = true;
    errno = failErrno;
    return false;
  }
  return target_->syncData(file);
}
