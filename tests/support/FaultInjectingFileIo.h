#pragma once

#include <cerrno>
#include <string>
#include <vector>

#include "platform/FileIo.h"

// A FileIo over the system's that fails chosen calls and records the order of
// writes and syncs. "Fail the Nth write" counts writeAt calls from 1; after a
// failed call, `stopAfterFailure` makes every later write and sync fail too,
// the way a process killed at that moment would leave the file.
class FaultInjectingFileIo : public FileIoWrapper {
 public:
  FaultInjectingFileIo() : FileIoWrapper(FileIo::system()) {}

  int failWriteNumber = 0;  // 0: never
  int failSyncNumber = 0;
  bool stopAfterFailure = false;
  int failErrno = EIO;  // what a failed call leaves in errno

  int writes = 0;
  int syncs = 0;
  bool failed = false;
  // "W<offset>+<length>" and "S" in call order.
  std::vector<std::string> log;

  int64_t writeAt(Handle file, const void* buffer, size_t count, uint64_t offset) override;
  bool syncData(Handle file) override;
};
