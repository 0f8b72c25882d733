#include "session/PreflightCheck.h"

#include <cerrno>
#include <cstring>

#include "archive/ArchiveFile.h"
#include "archive/FileArchiveSource.h"
#include "platform/FileIo.h"
#include "platform/FreeSpace.h"

namespace {

std::string Because(const std::string& what) { return what + ": " + std::strerror(errno); }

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
  if (!DirectoryWritable(gameDir)) return Because("game directory is not writable");

  {
    // Opened for reading first: an update would create a missing archive.
    HandleCloser reader{io, io->open(archivePath, FileIo::Mode::kRead)};
    if (reader.handle == FileIo::kNoFile) {
      return errno == ENOENT ? "main archive " + archivePath + " is missing"
                             : Because("main archive " + archivePath + " cannot be opened");
    }
    HandleCloser writer{io, io->open(archivePath, FileIo::Mode::kUpdate)};
    if (writer.handle == FileIo::kNoFile) return Because("main archive " + archivePath + " is not writable");
    if (!io->lockExclusive(writer.handle)) {
      return Because("main archive " + archivePath + " is held by another process");
    }
  }

  FileArchiveSource source;
  source.setIo(io);
  if (!source.openForRead(archivePath)) return Because("main archive " + archivePath + " cannot be read");
  ArchiveFile archive;
  if (!archive.open(&source)) return "main archive " + archivePath + " is not an archive";
  return {};
}
