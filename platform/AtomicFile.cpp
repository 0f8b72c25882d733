#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/TraceHook.h"

namespace {

// The directory part of `path` ("." when it has none), for the directory sync.
std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes now and reports whether the close succeeded (it can report a
  // delayed write error).
  bool Close() {
    int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

bool SyncDirectory(const std::string& path) {
  FileDescriptor dir(::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) {
    TraceHook("open directory of %s: %s", path.c_str(), std::strerror(errno));
    return false;
  }
  if (::fsync(dir.get()) != 0) {
    TraceHook("fsync directory of %s: %s", path.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

bool WriteFileAtomically(const std::string& path, const uint8_t* data, size_t size) {
  if (path.empty()) return false;
  std::string temporary = path + ".tmp-XXXXXX";
  FileDescriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
  if (file.get() < 0) {
    TraceHook("create temporary file for %s: %s", path.c_str(), std::strerror(errno));
    return false;
  }
  ::fchmod(file.get(), 0644);
  bool written = WriteAll(file.get(), data, size) && ::fsync(file.get()) == 0;
  int writeError = errno;
  if (!file.Close() || !written) {
    TraceHook("write %s: %s", temporary.c_str(), std::strerror(written ? errno : writeError));
    ::unlink(temporary.c_str());
    return false;
  }
  if (!ReplaceFileAtomically(temporary, path)) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

bool ReplaceFileAtomically(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    TraceHook("rename %s to %s: %s", from.c_str(), to.c_str(), std::strerror(errno));
    return false;
  }
  // The rename has happened; a failed directory sync only weakens durability.
  (void)SyncDirectory(to);
  return true;
}
