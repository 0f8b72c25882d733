/*
 * Walks a directory tree depth first into a flat list of items, sorting each directory's names by
 * unsigned bytes. scan resets all state and checks the root, then scanDirectory recurses. prefix
 * holds the components of the current level, and open_ holds the identities of directories on the
 * current path. A symbolic link is either recorded and skipped or, under Links::kFollow, followed.
 * Any error stops the walk at once.
 */
#include "tools/SourceTree.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "platform/FileNames.h"
#include "tools/FailureReport.h"

namespace fs = std::filesystem;

namespace {

// Falls back to (0, 0) when no identity can be read, so two such directories compare equal in the
// loop check.
std::pair<uint64_t, uint64_t> identity(const fs::path& dir) {
  return FileIdentity(PathBytes(dir)).value_or(std::pair<uint64_t, uint64_t>{0, 0});
}

}  // namespace

bool SourceTree::scan(const fs::path& root, std::string* error, Links links) {
  items_.clear();
  skipped_.clear();
  open_.clear();
  links_ = links;
  std::error_code ec;
  const fs::file_status status = fs::status(root, ec);
  if (status.type() == fs::file_type::not_found) {
    *error = "no such directory: " + FailureReport::printable(root.string());
    return false;
  }
  if (!fs::is_directory(status)) {
    *error = "not a directory: " + FailureReport::printable(root.string());
    return false;
  }
  std::vector<std::string> prefix;
  // The root's identity is on the path first, so a followed link back to the root counts as a
  // loop.
  open_.push_back(identity(root));
  if (!scanDirectory(root, prefix, error)) {
    items_.clear();
    return false;
  }
  return true;
}

void SourceTree::reportSkippedLinks() const {
  for (const fs::path& link : skipped_) {
    std::fprintf(stderr, "dpk: skipping symbolic link %s (--follow-symlinks takes what it points to)\n",
                 FailureReport::printable(link.string()).c_str());
  }
}

bool SourceTree::scanDirectory(const fs::path& dir, std::vector<std::string>& prefix, std::string* error) {
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(PathBytes(it->path().filename()));
  }
  if (ec) {
    *error = "cannot list " + FailureReport::printable(dir.string()) + ": " + ec.message();
    return false;
  }
  // std::string compares as char, which is signed here; bytes 0x80-0xFF must
  // sort after ASCII, so compare them as unsigned.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
  });
  for (const std::string& name : names) {
    fs::path path = dir / PathFromBytes(name);
    // symlink_status looks at the entry itself, so a link is seen as a link and not as its target.
    fs::file_status status = fs::symlink_status(path, ec);
    if (ec) {
      *error = "cannot examine " + FailureReport::printable(path.string()) + ": " + ec.message();
      return false;
    }
    // readFrom stays the entry's own path except for a followed link to a file, which gets its
    // canonical target; e.g. root/x/l pointing to ../y/f is read from the absolute path of
    // root/y/f.
    fs::path readFrom = path;
    if (fs::is_symlink(status)) {
      if (links_ == Links::kSkip) {
        skipped_.push_back(path);
        continue;
      }
      status = fs::status(path, ec);
      if (ec || status.type() == fs::file_type::not_found) {
        *error = "cannot follow the symbolic link " + FailureReport::printable(path.string()) + ": " +
                 (ec ? ec.message() : std::string("it points to nothing"));
        return false;
      }
      // Files are opened without following a link at the last level, so
      // a followed file is read from where the link leads.
      if (!fs::is_directory(status)) readFrom = fs::canonical(path, ec);
      if (ec) {
        *error = "cannot follow the symbolic link " + FailureReport::printable(path.string()) + ": " + ec.message();
        return false;
      }
    }
    // Pushed before the item is recorded, so components is the full path below the root, e.g.
    // {"x", "l"}.
    prefix.push_back(name);
    if (fs::is_directory(status)) {
      const std::pair<uint64_t, uint64_t> id = identity(path);
      // open_ holds only the current path, so one directory reached through two siblings is walked
      // twice; only one inside itself is a loop.
      if (std::find(open_.begin(), open_.end(), id) != open_.end()) {
        *error = "symbolic link loop at " + FailureReport::printable(path.string());
        return false;
      }
      // Recorded before recursing, so each directory precedes its contents.
      items_.push_back({SourceItem::Kind::kDirectory, prefix, path, 0});
      open_.push_back(id);
      if (!scanDirectory(path, prefix, error)) return false;
      open_.pop_back();
    } else if (fs::is_regular_file(status)) {
      uint64_t size = fs::file_size(readFrom, ec);
      if (ec) {
        *error = "cannot examine " + FailureReport::printable(path.string()) + ": " + ec.message();
        return false;
      }
      items_.push_back({SourceItem::Kind::kFile, prefix, readFrom, size});
    } else {
      *error = "not a regular file or directory: " + FailureReport::printable(path.string());
      return false;
    }
    prefix.pop_back();
  }
  return true;
}

// Empty components give an empty string; {"a", "b"} with '/' gives "a/b".
std::string SourceTree::join(const std::vector<std::string>& components, char separator) {
  std::string out;
  for (size_t i = 0; i < components.size(); ++i) {
    if (i != 0) out += separator;
    out += components[i];
  }
  return out;
}
