#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ContainedTree.h"
#include "tools/InterruptCleanup.h"

// One file being written under an ExtractDirectory, under a temporary name
// beside its own until keep() gives it its name.
class ExtractedFile {
 public:
  // `shownPath` is the file's full path as messages show it.
  ExtractedFile(ContainedFile file, std::string leaf, std::string shownPath);
  // A file neither closed nor kept is removed, so a failure never leaves a
  // half-written file behind.
  ~ExtractedFile();
  ExtractedFile(const ExtractedFile&) = delete;
  ExtractedFile& operator=(const ExtractedFile&) = delete;
  ExtractedFile(ExtractedFile&&) = default;

  // Appends all `length` bytes.
  [[nodiscard]] bool write(const void* data, size_t length, std::string* error);
  // Closes the file and gives it its name.
  [[nodiscard]] bool keep(std::string* error);

 private:
  ContainedFile file_;
  std::string leaf_;
  std::string shownPath_;
  InterruptTicket ticket_;
  bool kept_ = false;
};

// The directory that `dpk extract` writes into. Every file lands inside it:
// entry names are checked before use, and the platform's ContainedTree opens
// each level relative to the one above without following symbolic links, so
// neither a hostile name nor a link planted in the directory can lead a
// write outside it.
class ExtractDirectory {
 public:
  // Opens `dir`, creating it (and its parents) when missing.
  [[nodiscard]] bool open(const std::filesystem::path& dir, std::string* error);

  // Splits an entry name at '\' and '/' into path levels. Refuses (nullopt,
  // reason in `*why`) an empty name, an absolute name, a drive letter, an
  // empty level, "." and "..": any of them could place the file somewhere
  // other than where its name says, inside the directory.
  static std::optional<std::vector<std::string>> splitName(std::string_view name, std::string* why);

  // Creates the directories above the file and the file under a temporary
  // name beside it; keep() replaces an existing regular file of the name.
  // Fails when a level is a link or not a directory. Messages name the full
  // path below the directory.
  [[nodiscard]] std::optional<ExtractedFile> createFile(const std::vector<std::string>& levels, std::string* error);

 private:
  std::string shownPath(const std::vector<std::string>& levels, size_t count) const;

  ContainedTree tree_;
  std::string dir_;
};
