/*
 * Reads and writes one 32-bit level held as a fixed four-byte value. A missing, wrongly sized or
 * unreadable file reads as 0. Every case but a missing file also leaves a reason in *problem.
 * Writing replaces the whole file atomically.
 */
#include "session/LocalStateFile.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/Coding.h"
#include "platform/FileRead.h"

// The file holds exactly one fixed32, so the size check and the decode below agree on its length.
static_assert(kLocalStateSize == kFixed32Size);

uint32_t ReadLocalStateFile(const std::string& path, std::string* problem) {
  std::string ignored;
  // A null problem pointer is allowed; the reason then goes to a local string that is discarded.
  if (problem == nullptr) problem = &ignored;
  problem->clear();
  if (path.empty()) return 0;
  std::vector<uint8_t> bytes;
  switch (ReadFileHead(path, kLocalStateSize, &bytes)) {
    case ReadHeadResult::kRead:
      break;
    case ReadHeadResult::kCannotOpen:
      // A missing file is a first run; anything else under the name is not.
      if (errno == EINVAL) {
        *problem = "is not a regular file";
      } else if (errno != ENOENT) {
        *problem = std::string("cannot be read: ") + std::strerror(errno);
      }
      return 0;
    case ReadHeadResult::kFailed:
      *problem = std::string("cannot be read: ") + std::strerror(errno);
      return 0;
  }
  if (bytes.size() != kLocalStateSize) {
    *problem = "holds " + std::to_string(bytes.size()) + " bytes, not 4";
    return 0;
  }
  return decodeFixed32(bytes.data());
}

bool WriteLocalStateFile(const std::string& path, uint32_t level) {
  // An empty path disables the state file, so writing fails without touching the disk.
  if (path.empty()) return false;
  uint8_t bytes[kLocalStateSize];
  encodeFixed32(bytes, level);
  return WriteFileAtomically(path, bytes, sizeof bytes);
}
