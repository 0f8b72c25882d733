#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// One directory or regular file found under the root of a SourceTree.
struct SourceItem {
  enum class Kind { kDirectory, kFile };
  Kind kind;
  // The path below the root, one byte string per level.
  std::vector<std::string> components;
  std::filesystem::path path;  // where to read it
  uint64_t size = 0;           // files only
};

// The files and directories under a root, in a stable order: depth first,
// the names of each directory sorted by their bytes (unsigned), and every
// directory before what it holds. So the same tree always gives the same
// archive or package, whatever order the file system lists it in.
class SourceTree {
 public:
  // Walks `root`. Fails with a one-line reason in `*error` when the root is
  // not a directory, a directory cannot be listed, or the tree holds anything
  // but directories and regular files (a symbolic link, a device): dpk never
  // guesses what a publisher meant by a link. On failure items() is empty.
  [[nodiscard]] bool scan(const std::filesystem::path& root, std::string* error);

  const std::vector<SourceItem>& items() const { return items_; }

  // The components joined with `separator`.
  static std::string join(const std::vector<std::string>& components, char separator);

 private:
  [[nodiscard]] bool scanDirectory(const std::filesystem::path& dir, std::vector<std::string>& prefix,
                                   std::string* error);

  std::vector<SourceItem> items_;
};
