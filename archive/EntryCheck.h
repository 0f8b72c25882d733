#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/ArchiveEntry.h"

class ArchiveFile;
class EntryCheckScanner;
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
    size_t index = 0;  // in the archive's entries()
  };
  // Every damaged file entry (names holding a '.') of `archive`, in the
  // archive's entry order. `sink` (may be null) hears the count of entries checked.
  static std::vector<Damage> DamagedEntries(ArchiveFile& archive, ProgressSink* sink = nullptr);

  // The same check spread over `threads` threads (at least one; the caller's
  // thread is one of them), each entry's stream inflated once. The archive's
  // source must allow reads from several threads at once and keep every
  // pointer it hands out valid (a MappedArchiveSource or a
  // MemoryArchiveSource does). `sink` (may be null) hears the packed bytes
  // checked so far, on the caller's thread. The result is in entry order.
  // Entries that `scanned` (may be null) vouches for, having inflated their
  // streams as the archive's bytes arrived, are not inflated again.
  static std::vector<Damage> DamagedEntriesShared(const ArchiveFile& archive, unsigned threads,
                                                  ProgressSink* sink = nullptr,
                                                  const EntryCheckScanner* scanned = nullptr);
};
