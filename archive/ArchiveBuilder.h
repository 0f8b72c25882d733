#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Builds a complete archive (or archive patch) image in memory, for tests,
// fuzz corpora and the archive tool. Every accepted version can be written:
// 0x100 (nibble-swapped names), 0x101 to 0x103 (enciphered names) and the
// 0x200 family (zlib-compressed table).
//
// Each entry is given as its plain zlib stream; the builder enciphers it as
// the entry's flags say (0x02 mixed, else 0x04 head, else plain). In a
// version-1 archive the name decides instead (head cipher for the head
// cipher extensions, mixed otherwise), as readers do.
//
// Entries go back to back behind the header in the order added, unless an
// entry names its own data offset; the table goes behind the last byte unless
// a table offset is set (a version-1 table always ends the image, since it
// runs to the end of the file). Gaps are filled with the fill byte.
class ArchiveBuilder {
 public:
  struct Entry {
    std::string name;             // bytes as written into the table
    std::vector<uint8_t> packed;  // the plain zlib stream
    uint32_t realSize = 0;
    uint8_t flags = 0;                   // the flags byte written into the table
    std::optional<uint32_t> dataOffset;  // relative to the end of the header
    // Written into the table instead of the real numbers, for damaged fixtures.
    std::optional<uint32_t> storedSizeOverride;
    std::optional<uint32_t> packedSizeOverride;
  };

  explicit ArchiveBuilder(uint32_t version = 0x200) : version_(version) {}

  void setVersion(uint32_t version) { version_ = version; }
  void setCountSeed(uint32_t seed) { countSeed_ = seed; }
  // Overrides the entry count written into the header (default: the entries).
  void setEntryCount(uint32_t count) { entryCount_ = count; }
  void setTableOffset(uint32_t offset) { tableOffset_ = offset; }
  void setFillByte(uint8_t fill) { fill_ = fill; }
  // Total image length at least this (padding at the end with the fill
  // byte; not for version 1).
  void setMinimumSize(uint32_t size) { minimumSize_ = size; }

  void add(Entry entry) { entries_.push_back(std::move(entry)); }

  // An entry whose zlib stream is `content` deflated.
  static Entry deflated(const std::string& name, const std::vector<uint8_t>& content, uint8_t flags = 0);
  static Entry deflated(const std::string& name, const std::string& content, uint8_t flags = 0);

  // The image; false (and `out` untouched) when an entry's name is longer
  // than 251 bytes or contains a zero byte, or the layout would pass 4 GiB.
  [[nodiscard]] bool build(std::vector<uint8_t>& out) const;

  // The bytes a version-2 table would hold for the entries, uncompressed.
  std::vector<uint8_t> tableRecords() const;

 private:
  uint32_t version_;
  uint32_t countSeed_ = 0;
  std::optional<uint32_t> entryCount_;
  std::optional<uint32_t> tableOffset_;
  uint8_t fill_ = 0;
  uint32_t minimumSize_ = 0;
  std::vector<Entry> entries_;
};
