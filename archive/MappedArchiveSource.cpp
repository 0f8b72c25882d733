/*
 * Maps an archive file into memory, either one it opens and locks through its own
 * FileArchiveSource or one that another source holds. size_ stays 0 while no mapping is in place,
 * so read fails then.
 */
#include "archive/MappedArchiveSource.h"

#include <cerrno>
#include <cstring>

#include "archive/ArchiveFormat.h"
#include "platform/TraceHook.h"

bool MappedArchiveSource::open(const std::string& path) {
  view_.unmap();
  size_ = 0;
  if (!file_.openForRead(path)) return false;
  if (!view_.map(file_.handle(), file_.size())) {
    TraceHook("archive: cannot map %s: %s", path.c_str(), std::strerror(errno));
    // Closing releases the shared lock that openForRead took.
    file_.close();
    return false;
  }
  size_ = file_.size();
  return true;
}

bool MappedArchiveSource::viewOf(const FileArchiveSource& held) {
  view_.unmap();
  size_ = 0;
  file_.close();
  if (!held.isOpen() || !view_.map(held.handle(), held.size())) return false;
  size_ = held.size();
  return true;
}

const uint8_t* MappedArchiveSource::read(uint32_t offset, uint32_t length) {
  if (view_.data() == nullptr || !ArchiveFormat::rangeInside(offset, length, size_)) return nullptr;
  return view_.data() + offset;
}
