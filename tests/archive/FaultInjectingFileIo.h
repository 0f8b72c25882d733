#pragma once

#include <string>
#include <vector>

#include "archive/FileIo.h"

// A FileIo over POSIX that fails chosen calls and records the order of
// writes and syncs. "Fail the Nth write" counts pwrite calls from 1; after a
// failed call, `stopAfterFailure` makes every later write and sync fail too,
// the way a process killed at that moment would leave the file.
class FaultInjectingFileIo : public FileIoWrapper {
 public:
  FaultInjectingFileIo() : FileIoWrapper(FileIo::posix()) {}

  int failWriteNumber = 0;  // 0: never
  int failSyncNumber = 0;
  bool stopAfterFailure = false;

  int writes = 0;
  int syncs = 0;
  bool failed = false;
  // "W<offset>+<length>" and "S" in call order.
  std::vector<std::string> log;

  ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) override;
  int fdatasync(int fd) override;
};
