#pragma once

#include <string>
#include <vector>

#include "platform/FileIo.h"

// Creating directories and files below one base directory without ever
// leaving it, for the package unpacker and `dpk extract`.
//
// Contract (every implementation):
// - A path is given as its components (`parts`), already checked by the
//   caller: none empty, none "." or "..", none holding a separator.
// - Each level is opened relative to the one above, and no symbolic link (or
//   other redirection such as a junction) is followed, neither on the way
//   nor at the end, so a link planted in the tree cannot lead a write
//   outside the base.
// - A file is only ever created or truncated when it is a regular file (or
//   missing); a planted FIFO or device is refused without blocking and
//   without touching it.
// - Failures leave the reason in errno (mapped onto errno values where the
//   system reports otherwise), and failedStep()/failedName() say which step
//   failed on which component.
// - The directory reached last is kept open, so runs of files in one
//   directory cost one open each. Not thread-safe; one instance per job.
class ContainedFile;

class ContainedTree {
 public:
  enum class Step { kNone, kOpenBase, kMakeDirectory, kEnterDirectory, kCreate, kNotRegular, kTruncate };
  enum class Parents {
    kMustExist,  // every directory above the file exists already
    kCreate,     // missing directories above the file are created
  };

  ContainedTree() = default;
  ~ContainedTree();
  ContainedTree(const ContainedTree&) = delete;
  ContainedTree& operator=(const ContainedTree&) = delete;

  // Opens the existing directory `base` (normally "."); false leaves the
  // object closed.
  [[nodiscard]] bool open(const std::string& base);

  // Creates the last component as a directory inside the existing parents.
  // False when a parent is missing or not a real directory, or creating
  // fails (an existing directory included).
  bool makeDirectory(const std::vector<std::string>& parts);

  // When the file exists, is a regular file and lacks the owner's write
  // permission, adds it, so the file can be replaced as a whole.
  void makeWritable(const std::vector<std::string>& parts);

  // Opens the file for writing, created or emptied; an invalid file when
  // that is impossible (a link or anything but a regular file in its place
  // included).
  [[nodiscard]] ContainedFile createFile(const std::vector<std::string>& parts, Parents parents = Parents::kMustExist);

  Step failedStep() const { return failedStep_; }
  const std::string& failedName() const { return failedName_; }

 private:
  // The directory holding the last component, or kNoFile.
  FileIo::Handle parentOf(const std::vector<std::string>& parts, Parents parents);
  void dropCache();
  bool fail(Step step, const std::string& name);

  FileIo::Handle base_ = FileIo::kNoFile;
  std::string cachedKey_;
  FileIo::Handle cached_ = FileIo::kNoFile;
  Step failedStep_ = Step::kNone;
  std::string failedName_;
};

// One file created by a ContainedTree. Closing it keeps it; remove() takes
// it out of its directory again (used when writing it failed). Destroying an
// open file closes it and keeps it.
class ContainedFile {
 public:
  ContainedFile() = default;
  ~ContainedFile();
  ContainedFile(ContainedFile&& other) noexcept;
  ContainedFile& operator=(ContainedFile&& other) noexcept;
  ContainedFile(const ContainedFile&) = delete;
  ContainedFile& operator=(const ContainedFile&) = delete;

  bool valid() const { return file_ != FileIo::kNoFile; }
  const std::string& name() const { return leaf_; }

  // Appends all `size` bytes; short writes are continued.
  [[nodiscard]] bool write(const void* data, size_t size);
  // Closes the file; false when the system reports a delayed write error.
  [[nodiscard]] bool close();
  // Closes the file when it is open and removes it.
  void remove();
  // Closes the file and gives it the name `leaf` in the same directory,
  // replacing a regular file of that name in one step, so the name never
  // shows a half-written file. Refuses (errno EEXIST) when `leaf` names
  // anything but a regular file - a directory, a link, a device are not
  // ours to replace. On false the file keeps its old name; errno says why.
  [[nodiscard]] bool renameTo(const std::string& leaf);
  // The file's own handle on its directory (kNoFile when none), valid as
  // long as this object holds the file.
  FileIo::Handle directory() const { return parent_; }
  // Gives up the open handle without closing it (the caller closes it); the
  // file can still be removed afterwards.
  FileIo::Handle release();
  // The same as a C runtime descriptor (write and close work on it); -1 when
  // no file is open.
  int releaseDescriptor();

 private:
  friend class ContainedTree;
  ContainedFile(FileIo::Handle parent, std::string leaf, FileIo::Handle file)
      : parent_(parent), leaf_(std::move(leaf)), file_(file) {}
  void reset();

  FileIo::Handle parent_ = FileIo::kNoFile;
  std::string leaf_;
  FileIo::Handle file_ = FileIo::kNoFile;
};
