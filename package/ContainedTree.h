#pragma once

#include <string>
#include <vector>

#include "platform/UniqueFd.h"

// Creates directories and files below one base directory without ever
// leaving it: paths are walked one component at a time with openat, and no
// symbolic link is followed, neither on the way nor at the end, so a link
// planted in the tree cannot redirect a write elsewhere. Components come
// from SplitRecordName (no "..", no empty parts). The directory reached last
// is kept open, so runs of files in one directory cost one open each.
// Not thread-safe; one instance per unpack.
class ContainedTree {
 public:
  ContainedTree() = default;
  ContainedTree(const ContainedTree&) = delete;
  ContainedTree& operator=(const ContainedTree&) = delete;

  // Opens `base` (normally "."); false leaves the object closed.
  [[nodiscard]] bool open(const char* base);

  // Creates the last component as a directory inside the existing parents.
  // False when a parent is missing or not a real directory, or mkdir fails
  // (an existing directory included).
  bool makeDirectory(const std::vector<std::string>& parts);

  // When the file exists, is a regular file and lacks the owner's write
  // permission, adds it, so the file can be replaced as a whole.
  void makeWritable(const std::vector<std::string>& parts);

  // Opens the file for writing, created or truncated; an invalid UniqueFd
  // (errno set) when that is impossible, a symlink in its place included.
  [[nodiscard]] UniqueFd createFile(const std::vector<std::string>& parts);

 private:
  // The directory holding the last component, or -1.
  int parentOf(const std::vector<std::string>& parts);

  UniqueFd base_;
  std::string cachedKey_;
  UniqueFd cachedFd_;
};
