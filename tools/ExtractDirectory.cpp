#include "tools/ExtractDirectory.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/FdIo.h"
#include "tools/FailureReport.h"

namespace {

std::string describe(const char* what, std::string_view name, int error) {
  return std::string(what) + " " + FailureReport::printable(name) + ": " + std::strerror(error);
}

}  // namespace

ExtractedFile::~ExtractedFile() {
  if (!kept_ && parent_.valid()) {
    file_.reset();
    ::unlinkat(parent_.get(), leaf_.c_str(), 0);
  }
}

bool ExtractedFile::write(const void* data, size_t length, std::string* error) {
  if (!WriteAll(file_.get(), data, length)) {
    *error = describe("cannot write", leaf_, errno);
    return false;
  }
  return true;
}

bool ExtractedFile::keep(std::string* error) {
  if (!file_.close()) {
    *error = describe("cannot close", leaf_, errno);
    return false;
  }
  kept_ = true;
  return true;
}

bool ExtractDirectory::open(const std::filesystem::path& dir, std::string* error) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    *error = "cannot create " + FailureReport::printable(dir.string()) + ": " + ec.message();
    return false;
  }
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) {
    *error = describe("cannot open", dir.string(), errno);
    return false;
  }
  root_ = std::move(fd);
  return true;
}

std::optional<std::vector<std::string>> ExtractDirectory::splitName(std::string_view name,
                                                                    std::string* why) {
  if (name.empty()) {
    *why = "empty name";
    return std::nullopt;
  }
  if (name[0] == '\\' || name[0] == '/') {
    *why = "absolute name";
    return std::nullopt;
  }
  if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') {
    *why = "name with a drive letter";
    return std::nullopt;
  }
  std::vector<std::string> levels;
  size_t start = 0;
  while (true) {
    size_t end = name.find_first_of("\\/", start);
    std::string_view level =
        name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (level.empty()) {
      *why = "name with an empty path level";
      return std::nullopt;
    }
    if (level == "." || level == "..") {
      *why = "name with a '" + std::string(level) + "' level";
      return std::nullopt;
    }
    levels.emplace_back(level);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return levels;
}

std::optional<ExtractedFile> ExtractDirectory::createFile(const std::vector<std::string>& levels,
                                                          std::string* error) {
  if (levels.empty() || !root_.valid()) {
    *error = "nothing to create";
    return std::nullopt;
  }
  UniqueFd dir(::dup(root_.get()));
  if (!dir.valid()) {
    *error = describe("cannot reopen", "the output directory", errno);
    return std::nullopt;
  }
  for (size_t i = 0; i + 1 < levels.size(); ++i) {
    const std::string& level = levels[i];
    if (::mkdirat(dir.get(), level.c_str(), 0777) != 0 && errno != EEXIST) {
      *error = describe("cannot create directory", level, errno);
      return std::nullopt;
    }
    UniqueFd next(
        ::openat(dir.get(), level.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) {
      *error = describe("cannot enter directory", level, errno);
      return std::nullopt;
    }
    dir = std::move(next);
  }
  const std::string& leaf = levels.back();
  // Opened without truncation and without blocking, so a planted fifo or
  // device is refused before anything is done to it.
  UniqueFd file(::openat(dir.get(), leaf.c_str(),
                         O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  if (!file.valid()) {
    *error = describe("cannot create", leaf, errno);
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = "not a regular file: " + FailureReport::printable(leaf);
    // Not ours to remove.
    return std::nullopt;
  }
  int flags = ::fcntl(file.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0 ||
      ::ftruncate(file.get(), 0) != 0) {
    *error = describe("cannot truncate", leaf, errno);
    return std::nullopt;
  }
  return ExtractedFile(std::move(dir), leaf, std::move(file));
}
