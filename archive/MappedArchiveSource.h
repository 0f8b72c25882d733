#pragma once

#include <cstdint>
#include <string>

#include "archive/ArchiveSource.h"
#include "archive/FileArchiveSource.h"
#include "platform/MappedFile.h"

// An archive file read through a view of it in memory, for archive patches
// that a merge copies from and checks: reads cost no copy, and because read()
// only points into the view, several threads may read at once. The file is
// held with a shared lock, as any reader holds it.
class MappedArchiveSource : public ArchiveSource {
 public:
  MappedArchiveSource() = default;
  MappedArchiveSource(const MappedArchiveSource&) = delete;
  MappedArchiveSource& operator=(const MappedArchiveSource&) = delete;

  // Opens and maps `path`. On failure the source is empty; file() tells why
  // the open failed (openFailure() is kNone when the mapping failed, with
  // the reason in errno).
  [[nodiscard]] bool open(const std::string& path);

  // Maps the file that `held` holds open (a lock of its own kind stays with
  // it), for a reader beside the holder. `held` must stay open as long as
  // this source is used. Failure as for open().
  [[nodiscard]] bool viewOf(const FileArchiveSource& held);

  uint32_t size() const override { return size_; }
  // A pointer into the view; valid as long as the source is open.
  const uint8_t* read(uint32_t offset, uint32_t length) override;

  // The file open() opened (none for a view of another holder's file).
  const FileArchiveSource* backingFile() const override { return file_.isOpen() ? &file_ : nullptr; }

  const FileArchiveSource& file() const { return file_; }
  // Asks the system to read the whole file ahead.
  void readAhead() const { view_.adviseSequential(); }

 private:
  FileArchiveSource file_;
  MappedFile view_;
  uint32_t size_ = 0;
};
