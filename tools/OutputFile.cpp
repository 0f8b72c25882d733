#include "tools/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/FdIo.h"
#include "tools/FailureReport.h"

namespace {

std::string describe(const char* what, const std::filesystem::path& path, int error) {
  return std::string(what) + " " + FailureReport::printable(path.string()) + ": " +
         std::strerror(error);
}

}  // namespace

OutputFile::OutputFile(std::filesystem::path target) : target_(std::move(target)) {}

OutputFile::~OutputFile() {
  fd_.reset();
  if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
}

bool OutputFile::create(std::string* error) {
  std::filesystem::path dir = target_.parent_path();
  std::string pattern = (dir / ("." + target_.filename().string() + ".dpk-XXXXXX")).string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  int fd = ::mkstemp(buffer.data());
  if (fd < 0) {
    *error = describe("cannot create a file beside", target_, errno);
    return false;
  }
  fd_ = UniqueFd(fd);
  temporary_ = buffer.data();
  // mkstemp makes the file private; the output should get the permissions
  // of any new file of the user's.
  mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd, 0666 & ~mask) != 0) {
    *error = describe("cannot set the permissions of", temporary_, errno);
    return false;
  }
  return true;
}

bool OutputFile::write(const void* data, size_t length, std::string* error) {
  if (!WriteAll(fd_.get(), data, length)) {
    *error = describe("cannot write", temporary_, errno);
    return false;
  }
  return true;
}

bool OutputFile::commit(std::string* error) {
  if (fd_.valid()) {
    if (::fsync(fd_.get()) != 0) {
      *error = describe("cannot flush", temporary_, errno);
      return false;
    }
    if (!fd_.close()) {
      *error = describe("cannot close", temporary_, errno);
      return false;
    }
  }
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
    *error = describe("cannot rename the new file to", target_, errno);
    return false;
  }
  committed_ = true;
  std::filesystem::path dir = target_.parent_path();
  if (dir.empty()) dir = ".";
  UniqueFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dirFd.valid() || ::fsync(dirFd.get()) != 0) {
    *error = describe("cannot flush the directory", dir, errno);
    return false;
  }
  return true;
}
