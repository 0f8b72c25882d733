#include "session/LocalStateFile.h"

#include <cstdio>
#include <memory>

#include "platform/AtomicFile.h"
#include "platform/Coding.h"

namespace {
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
}  // namespace

static_assert(kLocalStateSize == kFixed32Size);

uint32_t ReadLocalStateFile(const std::string& path) {
  if (path.empty()) return 0;
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return 0;
  uint8_t bytes[kLocalStateSize] = {};
  if (std::fread(bytes, 1, sizeof bytes, file.get()) != sizeof bytes) return 0;
  return decodeFixed32(bytes);
}

bool WriteLocalStateFile(const std::string& path, uint32_t level) {
  if (path.empty()) return false;
  uint8_t bytes[kLocalStateSize];
  encodeFixed32(bytes, level);
  return WriteFileAtomically(path, bytes, sizeof bytes);
}
