#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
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
  enum class Links {
    kSkip,    // every symbolic link is left out and listed in skippedLinks()
    kFollow,  // a link stands for what it points to, a loop is an error
  };

  // Walks `root`. Fails with a one-line reason in `*error` when the root is
  // missing or not a directory, a directory cannot be listed, the tree holds
  // anything but directories, regular files and links (a device, a FIFO),
  // or a followed link is broken or leads into a loop. dpk never guesses
  // what a publisher meant by a link: unless told to follow them, it skips
  // each one and says so. On failure items() is empty.
  [[nodiscard]] bool scan(const std::filesystem::path& root, std::string* error, Links links = Links::kSkip);

  const std::vector<SourceItem>& items() const { return items_; }
  // The links left out by the last scan, in walk order.
  const std::vector<std::filesystem::path>& skippedLinks() const { return skipped_; }
  // Names every skipped link on stderr, one line each.
  void reportSkippedLinks() const;

  // The components joined with `separator`.
  static std::string join(const std::vector<std::string>& components, char separator);

 private:
  [[nodiscard]] bool scanDirectory(const std::filesystem::path& dir, std::vector<std::string>& prefix,
                                   std::string* error);

  Links links_ = Links::kSkip;
  std::vector<SourceItem> items_;
  std::vector<std::filesystem::path> skipped_;
  // (device, inode) of the directories on the walk's current path, so a
  // followed link back up the tree is caught instead of walked forever.
  std::vector<std::pair<uint64_t, uint64_t>> open_;
};
