#include "tools/ExtractDirectory.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "tools/FailureReport.h"

namespace {

std::string describe(const char* what, std::string_view name, int error) {
  return std::string(what) + " " + FailureReport::printable(name) + ": " + std::strerror(error);
}

}  // namespace

ExtractedFile::~ExtractedFile() {
  if (!kept_) file_.remove();
}

bool ExtractedFile::write(const void* data, size_t length, std::string* error) {
  if (!file_.write(data, length)) {
    *error = describe("cannot write", file_.name(), errno);
    return false;
  }
  return true;
}

bool ExtractedFile::keep(std::string* error) {
  if (!file_.close()) {
    *error = describe("cannot close", file_.name(), errno);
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
  if (!tree_.open(dir.string())) {
    *error = describe("cannot open", dir.string(), errno);
    return false;
  }
  return true;
}

std::optional<std::vector<std::string>> ExtractDirectory::splitName(std::string_view name, std::string* why) {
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
    std::string_view level = name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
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

std::optional<ExtractedFile> ExtractDirectory::createFile(const std::vector<std::string>& levels, std::string* error) {
  if (levels.empty()) {
    *error = "nothing to create";
    return std::nullopt;
  }
  ContainedFile file = tree_.createFile(levels, ContainedTree::Parents::kCreate);
  if (file.valid()) return ExtractedFile(std::move(file));
  const std::string& name = tree_.failedName();
  switch (tree_.failedStep()) {
    case ContainedTree::Step::kMakeDirectory:
      *error = describe("cannot create directory", name, errno);
      break;
    case ContainedTree::Step::kEnterDirectory:
      *error = describe("cannot enter directory", name, errno);
      break;
    // Not ours to remove.
    case ContainedTree::Step::kNotRegular:
      *error = "not a regular file: " + FailureReport::printable(name);
      break;
    case ContainedTree::Step::kTruncate:
      *error = describe("cannot truncate", name, errno);
      break;
    case ContainedTree::Step::kNone:
    case ContainedTree::Step::kOpenBase:
    case ContainedTree::Step::kCreate:
      *error = describe("cannot create", name, errno);
      break;
  }
  return std::nullopt;
}
