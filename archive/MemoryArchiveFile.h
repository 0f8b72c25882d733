#pragma once

#include "archive/ArchiveFile.h"
#include "archive/MemoryArchiveSource.h"

// An archive patch held wholly in memory: owns its source, which the loader
// fills with append() before calling open().
class MemoryArchiveFile : public ArchiveFile {
 public:
  MemoryArchiveFile() = default;
  ~MemoryArchiveFile() override;

  MemoryArchiveSource& source() { return memory_; }

  // Opens the archive over its own source; see ArchiveFile::open.
  [[nodiscard]] bool open();

 private:
  MemoryArchiveSource memory_;
};
