#include "tools/SourceTree.h"

#include <algorithm>
#include <system_error>

#include "tools/FailureReport.h"

namespace fs = std::filesystem;

bool SourceTree::scan(const fs::path& root, std::string* error) {
  items_.clear();
  std::error_code ec;
  if (!fs::is_directory(root, ec)) {
    *error = "not a directory: " + FailureReport::printable(root.string());
    return false;
  }
  std::vector<std::string> prefix;
  if (!scanDirectory(root, prefix, error)) {
    items_.clear();
    return false;
  }
  return true;
}

bool SourceTree::scanDirectory(const fs::path& dir, std::vector<std::string>& prefix, std::string* error) {
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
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
    fs::path path = dir / name;
    fs::file_status status = fs::symlink_status(path, ec);
    if (ec) {
      *error = "cannot examine " + FailureReport::printable(path.string()) + ": " + ec.message();
      return false;
    }
    prefix.push_back(name);
    if (fs::is_directory(status)) {
      items_.push_back({SourceItem::Kind::kDirectory, prefix, path, 0});
      if (!scanDirectory(path, prefix, error)) return false;
    } else if (fs::is_regular_file(status)) {
      uint64_t size = fs::file_size(path, ec);
      if (ec) {
        *error = "cannot examine " + FailureReport::printable(path.string()) + ": " + ec.message();
        return false;
      }
      items_.push_back({SourceItem::Kind::kFile, prefix, path, size});
    } else {
      *error = "not a regular file or directory: " + FailureReport::printable(path.string());
      return false;
    }
    prefix.pop_back();
  }
  return true;
}

std::string SourceTree::join(const std::vector<std::string>& components, char separator) {
  std::string out;
  for (size_t i = 0; i < components.size(); ++i) {
    if (i != 0) out += separator;
    out += components[i];
  }
  return out;
}
