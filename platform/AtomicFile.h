#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/FileIo.h"

// Replacing files so that a crash at any moment leaves either the old or the
// new file under the name, never a truncated one and never none.
//
// Contract (every implementation):
// - The new content goes to a temporary file in the target's directory,
//   named "." + the target's name + ".tmp-" + a unique suffix, created
//   exclusively (never an existing file, never through a link).
// - commit() makes the content durable (data sync), closes the file, renames
//   it over the target in one step (an existing target is replaced, never
//   removed first) and then makes the rename durable (directory sync where
//   the system has one).
// - Until commit() has renamed it, destroying the writer removes the
//   temporary file, so a failed or abandoned write leaves the target as it
//   was and nothing beside it.
// - Failures say which step failed and leave the reason in errno (mapped
//   onto errno values where the system reports otherwise). Nothing is traced:
//   the caller knows what the file was for.
// - Paths are relative to the current directory or absolute, in UTF-8.
class AtomicFileWriter {
 public:
  enum class Step { kNone, kCreate, kWrite, kSync, kClose, kRename, kSyncDirectory };
  enum class Permissions {
    kNewFile,     // those of any new file of the user's (the umask applies)
    kPublicRead,  // readable by everyone, writable by the owner
  };

  explicit AtomicFileWriter(std::string target, Permissions permissions = Permissions::kNewFile);
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  // Creates the empty temporary file and opens it. Call once.
  [[nodiscard]] bool create();

  // Appends all `size` bytes; short writes are continued.
  [[nodiscard]] bool write(const void* data, size_t size);

  // Closes this writer's handle without syncing, for a writer that opens
  // temporaryPath() itself and makes its own bytes durable; commit() then
  // only renames and syncs the directory.
  void releaseHandle();

  // Data sync, close, rename over the target, directory sync. When only the
  // directory sync fails the new file is in place (committed() is true) and
  // the result is false: the rename may not survive a crash.
  [[nodiscard]] bool commit();

  bool committed() const { return committed_; }
  const std::string& target() const { return target_; }
  const std::string& temporaryPath() const { return temporary_; }
  // The step that failed last (kNone when none) and its errno value.
  Step failedStep() const { return failedStep_; }
  int error() const { return error_; }
  // "write .name.tmp-123abc: No space left on device" style, for traces.
  std::string describeFailure() const;

 private:
  bool fail(Step step);

  std::string target_;
  Permissions permissions_;
  std::string temporary_;
  FileIo::Handle file_ = FileIo::kNoFile;
  bool committed_ = false;
  Step failedStep_ = Step::kNone;
  int error_ = 0;
};

// Writes `size` bytes through an AtomicFileWriter (readable by everyone) and
// commits them. On failure `path` is untouched, nothing is left beside it and
// the reason goes to TraceHook. A directory sync that fails after the rename
// is traced but not a failure.
[[nodiscard]] bool WriteFileAtomically(const std::string& path, const uint8_t* data, size_t size);

// Renames `from` over `to` (atomically replacing it when it exists) and syncs
// the directory so that the rename survives a crash. On failure both files
// are as they were and the reason goes to TraceHook; a failed directory sync
// after the rename is only traced.
[[nodiscard]] bool ReplaceFileAtomically(const std::string& from, const std::string& to);
