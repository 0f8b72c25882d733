#include "session/LocalStateFile.h"

#include <cstdio>
#include <memory>

#include "platform/AtomicFile.h"

namespace {
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
}  // namespace

uint32_t ReadLocalStateFile(const std::string& path) {
  if (path.empty()) return 0;
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return 0;
  uint8_t bytes[kLocalStateSize] = {};
  if (std::fread(bytes, 1, sizeof bytes, file.get()) != sizeof bytes) return 0;
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

bool WriteLocalStateFile(const std::string& path, uint32_t level) {
  if (path.empty()) return false;
  const uint8_t bytes[kLocalStateSize] = {
      static_cast<uint8_t>(level), static_cast<uint8_t>(level >> 8), static_cast<uint8_t>(level >> 16),
      static_cast<uint8_t>(level >> 24)};
  return WriteFileAtomically(path, bytes, sizeof bytes);
}
