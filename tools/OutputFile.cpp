/*
 * Wraps AtomicFileWriter's create, write and commit steps and turns each failure into a one-line
 * reason that names the path the failing step was working on. From a successful create until the
 * rename has happened, an InterruptTicket holds the temporary path.
 */
#include "tools/OutputFile.h"

#include <cstring>

#include "tools/FailureReport.h"

OutputFile::OutputFile(const std::filesystem::path& target) : target_(target), writer_(target.string()) {}

// Write, flush and close failures name the temporary file. Create and rename failures name the
// target, and a directory flush names the target's directory, or "." when the target has no
// directory part; the writer's saved errno ends the reason.
std::string OutputFile::describeFailure() const {
  const char* what = "cannot write";
  std::string name = writer_.temporaryPath();
  switch (writer_.failedStep()) {
    case AtomicFileWriter::Step::kCreate:
      what = "cannot create a file beside";
      name = target_.string();
      break;
    case AtomicFileWriter::Step::kNone:
    case AtomicFileWriter::Step::kWrite:
      break;
    case AtomicFileWriter::Step::kSync:
      what = "cannot flush";
      break;
    case AtomicFileWriter::Step::kClose:
      what = "cannot close";
      break;
    case AtomicFileWriter::Step::kRename:
      what = "cannot rename the new file to";
      name = target_.string();
      break;
    case AtomicFileWriter::Step::kSyncDirectory: {
      what = "cannot flush the directory";
      std::filesystem::path dir = target_.parent_path();
      name = dir.empty() ? "." : dir.string();
      break;
    }
  }
  return std::string(what) + " " + FailureReport::printable(name) + ": " + std::strerror(writer_.error());
}

bool OutputFile::create(std::string* error) {
  InterruptionsHeld held;
  if (writer_.create()) {
    ticket_.hold(FileIo::kNoFile, writer_.temporaryPath());
    return true;
  }
  *error = describeFailure();
  return false;
}

bool OutputFile::write(const void* data, size_t length, std::string* error) {
  if (writer_.write(data, length)) return true;
  *error = describeFailure();
  return false;
}

bool OutputFile::commit(std::string* error) {
  const bool done = writer_.commit();
  // The ticket is cleared whenever the rename took place, even when the later directory flush
  // fails, because the temporary name no longer exists after a rename.
  if (writer_.committed()) ticket_.clear();
  if (done) return true;
  *error = describeFailure();
  return false;
}
