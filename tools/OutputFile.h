#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "platform/AtomicFile.h"
#include "tools/InterruptCleanup.h"

// A file that dpk makes (an archive, a package). It is written under a
// temporary name beside its target and renamed over the target only once it
// is complete and on the disk, so a failed or interrupted command never
// leaves a half-written file under the target's name, and an older file of
// that name stays intact until the new one replaces it whole. This is the
// platform's AtomicFileWriter with dpk's one-line failure reasons; an
// interrupted dpk removes the temporary file too.
class OutputFile {
 public:
  explicit OutputFile(const std::filesystem::path& target);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the empty temporary file, with the permissions a new file gets
  // under the process's umask. On failure `*error` holds a one-line reason.
  [[nodiscard]] bool create(std::string* error);

  std::filesystem::path temporaryPath() const { return writer_.temporaryPath(); }

  // Writes all `length` bytes at the end of what was written so far.
  [[nodiscard]] bool write(const void* data, size_t length, std::string* error);

  // Closes this object's handle, for a writer that opens the temporary
  // path itself and makes its own bytes durable.
  void releaseDescriptor() { writer_.releaseHandle(); }

  // Flushes the file (when this object still holds it), renames it over the
  // target and flushes the directory, so the new name survives a crash.
  [[nodiscard]] bool commit(std::string* error);

 private:
  std::string describeFailure() const;

  std::filesystem::path target_;
  AtomicFileWriter writer_;
  InterruptTicket ticket_;
};
