#pragma once

// Helpers shared by the fuzz targets: a scratch directory that lives for the
// whole fuzzing process, a reporter that swallows everything, a snapshot of
// a directory tree to prove that nothing outside a scratch area changed, and
// a bounded inflate that checks an entry's real size.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "platform/StatusReporter.h"

// Stops the fuzzer with a message; libFuzzer records the input as a crash.
#define FUZZ_CHECK(condition)                                                                  \
  do {                                                                                         \
    if (!(condition)) {                                                                        \
      std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
      std::abort();                                                                            \
    }                                                                                          \
  } while (0)

// A private directory under TMPDIR, made on first use and removed at exit.
inline const std::filesystem::path& FuzzScratch() {
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "patchfuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    std::filesystem::path made(pattern);
    static std::filesystem::path toRemove = made;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(toRemove, ec);
    });
    return made;
  }();
  return dir;
}

inline bool WriteWhole(const std::filesystem::path& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

inline std::vector<uint8_t> ReadWhole(const std::filesystem::path& path) {
  std::vector<uint8_t> out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  uint8_t buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.insert(out.end(), buffer, buffer + got);
  std::fclose(f);
  return out;
}

// The number of entries directly inside `dir`.
inline size_t CountEntries(const std::filesystem::path& dir) {
  size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    (void)entry;
    ++entries;
  }
  return entries;
}

// Every path below `root` (symlinks not followed) with its type, size and
// modification time: equal snapshots mean nothing was created, removed or
// rewritten there.
using TreeSnapshot = std::map<std::string, std::string>;
// A subtree named by `skip` is left out (not descended into).
inline TreeSnapshot SnapshotTree(const std::filesystem::path& root, const std::filesystem::path& skip = {}) {
  TreeSnapshot snapshot;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!skip.empty() && it->path() == skip) {
      it.disable_recursion_pending();
      continue;
    }
    struct stat st {};
    if (lstat(it->path().c_str(), &st) != 0) continue;
    snapshot[it->path().string()] = std::to_string(st.st_mode) + ":" + std::to_string(st.st_size) + ":" +
                                    std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  }
  return snapshot;
}

// Inflates a zlib stream, giving up past `limit` output bytes. The result is
// the number of bytes produced, or -1 for a stream that is damaged or does
// not end.
inline int64_t InflatedSize(const uint8_t* data, size_t size, size_t limit) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return -1;
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  uint8_t out[16384];
  int64_t produced = 0;
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = out;
    z.avail_out = sizeof out;
    rc = inflate(&z, Z_NO_FLUSH);
    produced += static_cast<int64_t>(sizeof out - z.avail_out);
    if (static_cast<size_t>(produced) > limit) break;
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  inflateEnd(&z);
  return rc == Z_STREAM_END ? produced : -1;
}

// Swallows whatever the code under test tells the user.
class SilentReporter final : public StatusReporter {
 public:
  const char* MessageText(MessageId) override { return "%s"; }
  void SetStatusText(const std::string&) override {}
  void SetProgress(float) override {}
  void ReportTransfer(const TransferProgress&) override {}
  void ShowMessageBox(const std::string&, const std::string&) override { ++boxes; }
  int boxes = 0;
};

// Runs the code under test inside a directory and returns to where the
// fuzzer was, so its relative corpus and artifact paths keep working.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::filesystem::path& dir) : back_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (back_ < 0 || chdir(dir.c_str()) != 0) std::abort();
  }
  ~ScopedCwd() {
    if (fchdir(back_) != 0) std::abort();
    close(back_);
  }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  int back_;
};
