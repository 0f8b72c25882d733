#include "tools/ReadOnlyArchive.h"

#include "tools/FailureReport.h"

bool ReadOnlyArchive::open(const std::string& path, std::string* error) {
  if (!file_.openForRead(path)) {
    *error = "cannot open " + FailureReport::printable(path);
    return false;
  }
  if (!archive_.open(&file_)) {
    archive_.close();
    file_.close();
    *error = FailureReport::printable(path) + " is not a readable archive";
    return false;
  }
  return true;
}
