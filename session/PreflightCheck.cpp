#include "session/PreflightCheck.h"

#include <cerrno>
#include <cstring>

#include "archive/ArchiveFile.h"
#include "archive/FileArchiveSource.h"
#include "platform/FailureNote.h"
#include "platform/FileIo.h"
#include "platform/FileNames.h"
#include "platform/FreeSpace.h"

namespace {

// "FILE: WHAT: WHY", the cause taken from errno.
std::string Because(const std::string& file, const std::string& what) {
  return file + ": " + what + ": " + ErrnoReason(errno);
}

// Closes a handle of the seam when it goes out of scope.
struct HandleCloser {
  FileIo* io;
  FileIo::Handle handle;
  ~HandleCloser() {
    if (handle != FileIo::kNoFile) io->close(handle);
  }
};

}  // namespace

std::string CheckBeforeDownloads(const std::string& gameDir, const std::string& archivePath, FileIo* io) {
  if (io == nullptr) io = FileIo::system();
  if (!DirectoryWritable(gameDir)) return Because(gameDir, "the game directory is not writable");

  {
    // Opened for reading first: an update would create a missing archive.
    HandleCloser reader{io, io->open(archivePath, FileIo::Mode::kRead)};
    if (reader.handle == FileIo::kNoFile) {
      return errno == ENOENT ? archivePath + ": the main archive is missing"
                             : Because(archivePath, "the main archive cannot be opened");
    }
    HandleCloser writer{io, io->open(archivePath, FileIo::Mode::kUpdate)};
    if (writer.handle == FileIo::kNoFile) return Because(archivePath, "the main archive is not writable");
    if (!io->lockExclusive(writer.handle)) {
      // Only a lock that is taken means another process; any other failure
      // says what it is.
      if (errno == EWOULDBLOCK || errno == EAGAIN) return archivePath + ": held by another process";
      return Because(archivePath, "the main archive cannot be locked");
    }
  }

  FileArchiveSource source;
  source.setIo(io);
  if (!source.openForRead(archivePath)) return Because(archivePath, "the main archive cannot be read");
  ArchiveFile archive;
  if (!archive.open(&source)) return archivePath + ": not an archive";
  return {};
}

bool RemoveWhileArchiveFree(const std::string& archivePath, const std::string& path, FileIo* io) {
  if (io == nullptr) io = FileIo::system();
  // Read access is enough for the lock, and never creates the archive.
  HandleCloser archive{io, io->open(archivePath, FileIo::Mode::kRead)};
  if (archive.handle == FileIo::kNoFile || !io->lockExclusive(archive.handle)) return false;
  return RemoveFile(path);
}
