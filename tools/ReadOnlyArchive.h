#pragma once

#include <string>

#include "archive/ArchiveFile.h"
#include "archive/FileArchiveSource.h"

// An archive file opened for reading only, for the commands that inspect an
// archive. Holds the file (with a shared lock while open, so other readers
// may run beside it but no update) and the archive read from it, with each
// entry's name as its table stores it.
class ReadOnlyArchive {
 public:
  ReadOnlyArchive() = default;
  ReadOnlyArchive(const ReadOnlyArchive&) = delete;
  ReadOnlyArchive& operator=(const ReadOnlyArchive&) = delete;

  // Opens `path` and reads its header and table. On failure `*error` holds a
  // one-line reason ("cannot open X: No such file or directory", "X is not
  // an archive: no archive magic") and the object stays closed.
  [[nodiscard]] bool open(const std::string& path, std::string* error);

  // Only opens the file, for a reader that reads the archive itself (a
  // listing); failure as for open().
  [[nodiscard]] bool openFile(const std::string& path, std::string* error);

  ArchiveFile& archive() { return archive_; }
  FileArchiveSource& file() { return file_; }

  // Why `file` could not open `path`, in one line, when it is a directory,
  // missing, unreadable or held by another process.
  static std::string describeOpenFailure(const std::string& path, const FileArchiveSource& file);

  // Why the open file `file` at `path` holds no archive that can be read:
  // too short for a header, no archive magic, or a damaged table (the
  // detail of which the trace adds).
  static std::string describeNotArchive(const std::string& path, ArchiveSource& file);

 private:
  // Declared first so it outlives the archive read from it.
  FileArchiveSource file_;
  ArchiveFile archive_;
};
