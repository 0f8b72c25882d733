/*
 * Checks archive entry names, creates the directory levels and a temporarily named file under an
 * opened root through ContainedTree, and renames that file to its real leaf when the caller keeps
 * it. open() must succeed before createFile(), which relies on tree_ and dir_. splitName() turns
 * an entry name into the levels that createFile() takes. Each ExtractedFile registers the file for
 * interrupt cleanup and removes it on destruction unless keep() succeeded. Failures come back as
 * text in the caller's error string, with paths escaped by FailureReport::printable.
 */
#include "tools/ExtractDirectory.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "tools/FailureReport.h"

namespace {

// Builds "<what> <name>: <errno text>", with the name escaped so the message stays on one
// printable line.
std::string describe(const char* what, std::string_view name, int error) {
  return std::string(what) + " " + FailureReport::printable(name) + ": " + std::strerror(error);
}

}  // namespace

ExtractedFile::ExtractedFile(ContainedFile file, std::string leaf, std::string shownPath)
    : file_(std::move(file)), leaf_(std::move(leaf)), shownPath_(std::move(shownPath)) {
  // If no cleanup slot is free, hold records -1, and only the destructor will remove the file.
  ticket_.hold(file_.directory(), file_.name());
}

ExtractedFile::~ExtractedFile() {
  // After a successful keep() the file carries its real name and is left alone; otherwise the
  // temporary file is removed.
  if (!kept_) file_.remove();
}

bool ExtractedFile::write(const void* data, size_t length, std::string* error) {
  if (!file_.write(data, length)) {
    *error = "cannot write " + shownPath_ + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool ExtractedFile::keep(std::string* error) {
  // EEXIST is read as a non-regular file sitting on the name, since a regular file there would
  // simply be replaced.
  if (!file_.renameTo(leaf_)) {
    *error = errno == EEXIST ? "cannot replace " + shownPath_ + ": it is not a regular file"
                             : "cannot write " + shownPath_ + ": " + std::strerror(errno);
    return false;
  }
  kept_ = true;
  return true;
}

// Joins dir_ and the first `count` levels with '/', without doubling a separator that already ends
// dir_. For example, dir_ "out/" with levels {"a","b"} and count 1 gives "out/a".
std::string ExtractDirectory::shownPath(const std::vector<std::string>& levels, size_t count) const {
  std::string path = dir_;
  for (size_t i = 0; i < count && i < levels.size(); ++i) {
    if (!path.empty() && path.back() != '/') path += '/';
    path += levels[i];
  }
  return FailureReport::printable(path);
}

bool ExtractDirectory::open(const std::filesystem::path& dir, std::string* error) {
  std::error_code ec;
  // create_directories reports no error when dir already exists, so only a real failure stops
  // here.
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    *error = "cannot create " + FailureReport::printable(dir.string()) + ": " + ec.message();
    return false;
  }
  if (!tree_.open(dir.string())) {
    *error = describe("cannot open", dir.string(), errno);
    return false;
  }
  // dir_ is set only after the tree opened, so messages never prefix a directory that failed to
  // open.
  dir_ = dir.string();
  return true;
}

std::optional<std::vector<std::string>> ExtractDirectory::splitName(std::string_view name, std::string* why) {
  if (name.empty()) {
    *why = "empty name";
    return std::nullopt;
  }
  // A leading backslash counts as absolute, just as a slash does.
  if (name[0] == '\\' || name[0] == '/') {
    *why = "absolute name";
    return std::nullopt;
  }
  // A letter followed by ':', as in "C:file", is refused even without a separator after it.
  if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') {
    *why = "name with a drive letter";
    return std::nullopt;
  }
  std::vector<std::string> levels;
  size_t start = 0;
  while (true) {
    // Each pass takes the text up to the next separator, so "a/b\c" yields "a", "b" and "c". A
    // doubled or trailing separator gives an empty level, which is refused.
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
  // One file is made at a time, so one temporary name per process will do;
  // it is short, so it fits wherever the real name fits.
  std::vector<std::string> temporary = levels;
  // Only the leaf is replaced, so the temporary file sits in the final directory and keep() can
  // rename it in place. For example, {"a","b.txt"} becomes {"a",".dpk-extract-<pid>.tmp"}.
  temporary.back() = ".dpk-extract-" + std::to_string(::getpid()) + ".tmp";
  {
    // Held until the ExtractedFile built below has registered the file, so no interruption falls
    // between creating it and registering it.
    InterruptionsHeld held;
    ContainedFile file = tree_.createFile(temporary, ContainedTree::Parents::kCreate);
    if (file.valid()) return ExtractedFile(std::move(file), levels.back(), shownPath(levels, levels.size()));
  }
  // errno is saved before the calls below can change it.
  const int saved = errno;
  // The level that failed, by its place in the path.
  const std::string& name = tree_.failedName();
  size_t depth = levels.size();
  // Only directory levels are searched, and the first match wins; with no match the whole path is
  // shown. For example, levels {"x","y","f"} with failedName "y" give depth 2, shown as dir_/x/y.
  for (size_t i = 0; i + 1 < levels.size(); ++i) {
    if (levels[i] == name) {
      depth = i + 1;
      break;
    }
  }
  const std::string where = shownPath(levels, depth);
  const std::string reason = std::strerror(saved);
  switch (tree_.failedStep()) {
    case ContainedTree::Step::kMakeDirectory:
      *error = "cannot create directory " + where + ": " + reason;
      break;
    case ContainedTree::Step::kEnterDirectory:
      *error = "cannot enter directory " + where + ": " + reason;
      break;
    // These steps concern the file itself or no single level, so they name the full file path
    // rather than `where`.
    case ContainedTree::Step::kNotRegular:
    case ContainedTree::Step::kTruncate:
    case ContainedTree::Step::kNone:
    case ContainedTree::Step::kOpenBase:
    case ContainedTree::Step::kCreate:
      *error = "cannot write " + shownPath(levels, levels.size()) + ": " + reason;
      break;
  }
  return std::nullopt;
}
