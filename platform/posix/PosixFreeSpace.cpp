#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/FreeSpace.h"

std::optional<uint64_t> AvailableBytes(const std::string& path) {
  struct statvfs vfs {};
  if (::statvfs(path.c_str(), &vfs) != 0) return std::nullopt;
  // f_bavail: the blocks an unprivileged writer may still use.
  return static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
}

bool DirectoryWritable(const std::string& path) {
  // access() also answers EROFS for a read-only mount, which holds for root.
  return ::access(path.c_str(), W_OK | X_OK) == 0;
}
