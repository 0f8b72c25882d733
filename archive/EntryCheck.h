#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/ArchiveEntry.h"

class ArchiveFile;
class ProgressSink;

// Whether the entries of an archive still hold what their table promises:
// each file entry's zlib stream must inflate cleanly to its end within its
// packed size and yield exactly its real size. The inflated bytes are counted,
// never kept, so a lying real size costs no memory.
class EntryCheck {
 public:
  // Empty when `entry` (one of `archive`'s) is sound, else why it is not.
  static std::string Problem(ArchiveFile& archive, const ArchiveEntry& entry);

  struct Damage {
    std::string name;
    std::string problem;
  };
  // Every damaged file entry (names holding a '.') of `archive`, in the
  // archive's entry order. `sink` (may be null) hears the count of entries checked.
  static std::vector<Damage> DamagedEntries(ArchiveFile& archive, ProgressSink* sink = nullptr);
};
