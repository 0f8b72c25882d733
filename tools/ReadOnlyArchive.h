#pragma once

#include <string>

#include "archive/ArchiveFile.h"
#include "archive/FileArchiveSource.h"

// An archive file opened for reading only, for the commands that inspect an
// archive. Holds the file (locked while open) and the archive read from it.
class ReadOnlyArchive {
 public:
  ReadOnlyArchive() = default;
  ReadOnlyArchive(const ReadOnlyArchive&) = delete;
  ReadOnlyArchive& operator=(const ReadOnlyArchive&) = delete;

  // Opens `path` and reads its header and table. On failure `*error` holds a
  // one-line reason and the object stays closed.
  [[nodiscard]] bool open(const std::string& path, std::string* error);

  ArchiveFile& archive() { return archive_; }
  FileArchiveSource& file() { return file_; }

 private:
  // Declared first so it outlives the archive read from it.
  FileArchiveSource file_;
  ArchiveFile archive_;
};
