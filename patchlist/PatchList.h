#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "patchlist/PatchListEntry.h"

// The server's patch list, loaded from its local copy. Each line reads as
// "NUMBER NAME [SUBNUMBER]"; lines that do not begin with a number are
// ignored, a line with a non-zero number and a name becomes an entry, and
// every line's number raises maxNumber. A line longer than 255 characters is
// read in pieces of 255, each piece parsed as a line of its own. Created
// fresh for each pass; not shared between threads.
class PatchList {
 public:
  PatchList() = default;
  virtual ~PatchList() = default;

  // Reads and parses the file, then sorts the entries. Always true: a file
  // that cannot be opened traces "no patch list" and leaves the list empty
  // with maxNumber 0. Memory used while reading is bounded per line, so
  // binary junk or a huge file costs only its entries. Call once, on a fresh
  // list.
  bool Load(const std::string& path);

  // The index of the first entry not before (localNumber + 1 in 32-bit
  // arithmetic, sub-number 0, empty name), or entries().size() when none.
  size_t FirstAfter(uint32_t localNumber) const;

  const std::vector<PatchListEntry>& entries() const { return entries_; }
  int32_t maxNumber() const { return maxNumber_; }

  // Parses one piece of at most 255 characters as described above: the
  // number, then the name, then the optional sub-number; fields after the
  // first that does not match keep their defaults (0, empty, 0). A number
  // that does not fit 32 bits does not match. Exposed for tests.
  static PatchListEntry ParseLine(std::string_view line);

 private:
  void AddLine(std::string_view line);

  std::vector<PatchListEntry> entries_;
  int32_t maxNumber_ = 0;
};
