#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/ArchiveEntry.h"
#include "archive/ArchiveKey.h"

class ArchiveSource;

// An archive opened over a source: its header values and its entry list in
// key order. Closed when constructed. Does not own its source, which must
// outlive the open state. Not copyable; one thread at a time (readEntry
// shares a scratch buffer).
class ArchiveFile {
 public:
  ArchiveFile();
  virtual ~ArchiveFile();
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;

  // Reads the header and the table of `source`. On success the archive holds
  // the entries in key order. A null source, a short or foreign header leaves
  // the previous contents in place (only the recorded source changes) and
  // returns false; any fault in the table (an unknown version, a range outside
  // the source, a damaged record, a name that does not fit a key, a zlib
  // error) closes the archive and returns false. Never allocates more than the
  // source can justify.
  [[nodiscard]] bool open(ArchiveSource* source);

  // Reads `source` with every check of open(), but instead of keeping an
  // entry list hands each record, in key order, to `visit`: its name as the
  // table stores it, and its sizes, flags and offset in `fields` (whose key
  // is left empty). For listings of large archives, where the entry list
  // would cost more than the listing. Records are visited only once the
  // whole table has been read and checked. Afterwards the header values are
  // set and the entry list is empty. False, with the archive closed and
  // nothing visited, where open() would be false.
  using RecordVisitor = std::function<void(std::string_view storedName, const ArchiveEntry& fields)>;
  [[nodiscard]] bool list(ArchiveSource* source, const RecordVisitor& visit);

  // Back to the closed state; forgets the source without touching it.
  void close();

  // Looks `key` up. When found, copies the entry to `*out` (unless `out` is
  // null) and returns true; otherwise returns false and leaves `*out` alone.
  bool findEntry(const ArchiveKey& key, ArchiveEntry* out) const;

  // Fetches the packed zlib stream of `entry` (a copy of one of this
  // archive's entries), deciphered, into `out` (resized to the packed size).
  // On success `entry` becomes a plain entry: stored size = packed size, data
  // offset 0, flags reduced to 0x01. False, with `entry` and `out` unchanged,
  // when the stored bytes do not lie inside the source or the packed size
  // exceeds the stored size.
  [[nodiscard]] bool readEntry(ArchiveEntry& entry, std::vector<uint8_t>& out);

  // Whether the next open() keeps each entry's name as its table stores it
  // (letter case kept) beside the key, for tools that show names. Off by
  // default: lookups need only the keys.
  void keepStoredNames(bool keep) { keepStoredNames_ = keep; }

  // The name of entries()[index] as its table stores it; the key's
  // lower-cased name when names were not kept (or the list has changed
  // since open). Valid until the archive is next opened or closed.
  std::string_view storedName(size_t index) const;

  // True when `name` ends in ".gnd", ".gat", ".act" or ".str" (after its last
  // '.', ASCII letter case ignored).
  static bool isHeadCipherName(const char* name);

  uint32_t version() const { return version_; }
  uint32_t entryCount() const { return entryCount_; }
  uint32_t tablePosition() const { return tablePosition_; }
  uint32_t tableExtent() const { return tableExtent_; }
  const std::vector<ArchiveEntry>& entries() const { return entries_; }
  ArchiveSource* source() const { return source_; }

 protected:
  [[nodiscard]] bool readTableV1();
  [[nodiscard]] bool readTableV2();
  // Sorts entries_ into key order (stable for equal keys).
  void sortEntries();
  // Index of the first entry whose key does not come before `key`.
  size_t lowerBound(const ArchiveKey& key) const;

  uint32_t version_ = 0;
  uint32_t entryCount_ = 0;
  uint32_t tablePosition_ = 0;
  uint32_t tableExtent_ = 0;
  std::vector<ArchiveEntry> entries_;
  std::vector<uint8_t> scratch_;
  ArchiveSource* source_ = nullptr;
  bool keepStoredNames_ = false;
  const RecordVisitor* visit_ = nullptr;  // set while list() reads a table
  // The stored names back to back, and where each entry's begins (in entry
  // order; an entry's name is as long as its key's).
  std::string storedNames_;
  std::vector<uint32_t> storedNameAt_;
};
