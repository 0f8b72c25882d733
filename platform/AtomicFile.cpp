/*
 * Writes the whole buffer to a temporary file beside the target, syncs and closes it, then renames
 * it over the target and syncs the containing directory. A failure before the rename removes the
 * temporary file and traces why.
 */
#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/FdIo.h"
#include "platform/TraceHook.h"
#include "platform/UniqueFd.h"

namespace {

// The directory part of `path` ("." when it has none), for the directory sync.
std::string DirectoryOf(const std::string& path) {
  // "a/b/c" gives "a/b"; for "/a" the slash is at 0, so the root is returned instead of an empty
  // string.
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool SyncDirectory(const std::string& path) {
  UniqueFd dir(::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) {
    TraceHook("open directory of %s: %s", path.c_str(), std::strerror(errno));
    return false;
  }
  if (::fsync(dir.get()) != 0) {
    TraceHook("fsync directory of %s: %s", path.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

}  // namespace

bool WriteFileAtomically(const std::string& path, const uint8_t* data, size_t size) {
  if (path.empty()) return false;
  // mkostemp replaces the six X's in place with a unique suffix and creates the file exclusively.
  std::string temporary = path + ".tmp-XXXXXX";
  UniqueFd file(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!file.valid()) {
    TraceHook("create temporary file for %s: %s", path.c_str(), std::strerror(errno));
    return false;
  }
  ::fchmod(file.get(), 0644);
  bool written = WriteAll(file.get(), data, size) && ::fsync(file.get()) == 0;
  // Saved before close() can overwrite errno. When writing or syncing failed, the trace names that
  // error; otherwise it names the close's.
  int writeError = errno;
  if (!file.close() || !written) {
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
