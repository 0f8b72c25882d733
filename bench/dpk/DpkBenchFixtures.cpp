// Writes the archives the dpk benchmarks run on, streaming them to disk so a
// 1 GiB archive never sits in memory:
//   dpk_bench_fixtures merge DIR ARCHIVE_MIB PATCH_MIB
//     DIR/main.dpk: entries of 256 KiB with a gap of 32 KiB behind each one
//     DIR/patch.dpp: entries of 256 KiB, half replacing names of main.dpk,
//     half new; content is random bytes (as already-compressed textures and
//     sounds are), so every stream is the size of its content.
//   dpk_bench_fixtures info DIR ENTRIES
//     DIR/many.dpk: ENTRIES small entries with names as deep as a game's.

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "archive/ArchiveFormat.h"

namespace {

namespace F = ArchiveFormat;

constexpr uint32_t kEntrySize = 256 * 1024;
constexpr uint32_t kGap = 32 * 1024;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "dpk_bench_fixtures: %s\n", what.c_str());
  std::exit(1);
}

class ArchiveStream {
 public:
  explicit ArchiveStream(const std::string& path) : path_(path), file_(std::fopen(path.c_str(), "wb")) {
    if (file_ == nullptr) fail("cannot create " + path);
    std::vector<uint8_t> header(F::kHeaderSize, 0);
    put(header.data(), header.size());
  }

  // Appends an entry's stream, then `gap` unused bytes.
  void add(const std::string& name, const std::vector<uint8_t>& stream, uint32_t realSize, uint32_t gap) {
    F::appendV2Record(records_, name,
                      {static_cast<uint32_t>(stream.size()), static_cast<uint32_t>(stream.size()), realSize, 0,
                       position_ - F::kHeaderSize});
    put(stream.data(), stream.size());
    if (gap != 0) {
      std::vector<uint8_t> zeros(gap, 0);
      put(zeros.data(), zeros.size());
    }
    ++count_;
  }

  void finish() {
    std::vector<uint8_t> table;
    if (!F::packV2Table(records_, table)) fail("cannot pack the table");
    const uint32_t tablePosition = position_;
    put(table.data(), table.size());
    F::Header header;
    header.tableOffset = tablePosition - F::kHeaderSize;
    header.entryCount = count_;
    header.version = F::kVersion200;
    uint8_t bytes[F::kHeaderSize];
    F::encodeHeader(header, bytes);
    if (std::fseek(file_, 0, SEEK_SET) != 0 || std::fwrite(bytes, 1, sizeof bytes, file_) != sizeof bytes ||
        std::fclose(file_) != 0)
      fail("cannot write " + path_);
  }

 private:
  void put(const void* data, size_t size) {
    if (std::fwrite(data, 1, size, file_) != size) fail("cannot write " + path_);
    position_ += static_cast<uint32_t>(size);
  }

  std::string path_;
  std::FILE* file_;
  std::vector<uint8_t> records_;
  uint32_t position_ = 0;
  uint32_t count_ = 0;
};

// A zlib stream of `size` random bytes, stored without compression.
std::vector<uint8_t> randomStream(std::mt19937& random, uint32_t size) {
  std::vector<uint8_t> content(size);
  for (size_t i = 0; i + 4 <= content.size(); i += 4) {
    const uint32_t r = random();
    content[i] = static_cast<uint8_t>(r);
    content[i + 1] = static_cast<uint8_t>(r >> 8);
    content[i + 2] = static_cast<uint8_t>(r >> 16);
    content[i + 3] = static_cast<uint8_t>(r >> 24);
  }
  uLongf length = compressBound(size);
  std::vector<uint8_t> stream(length);
  if (compress2(stream.data(), &length, content.data(), size, 0) != Z_OK) fail("compress2");
  stream.resize(length);
  return stream;
}

std::string entryName(uint32_t i) {
  return "data\\texture\\group" + std::to_string(i % 97) + "\\item" + std::to_string(i) + ".bmp";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) fail("usage: merge DIR ARCHIVE_MIB PATCH_MIB | info DIR ENTRIES");
  const std::string mode = argv[1];
  const std::string dir = argv[2];
  std::mt19937 random(7);
  if (mode == "merge") {
    const uint32_t archiveEntries =
        static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)) * 1024 * 1024 / (kEntrySize + kGap);
    const uint32_t patchEntries = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10)) * 1024 * 1024 / kEntrySize;
    ArchiveStream main(dir + "/main.dpk");
    for (uint32_t i = 0; i < archiveEntries; ++i)
      main.add(entryName(i), randomStream(random, kEntrySize), kEntrySize, kGap);
    main.finish();
    ArchiveStream patch(dir + "/patch.dpp");
    // Every other entry replaces one of the archive's; the rest are new.
    for (uint32_t i = 0; i < patchEntries; ++i) {
      const uint32_t number = i % 2 == 0 ? i : archiveEntries + i;
      patch.add(entryName(number), randomStream(random, kEntrySize), kEntrySize, 0);
    }
    patch.finish();
    return 0;
  }
  if (mode == "info") {
    const uint32_t entries = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
    ArchiveStream many(dir + "/many.dpk");
    uLongf length = compressBound(1);
    std::vector<uint8_t> stream(length);
    const uint8_t byte = 'x';
    if (compress(stream.data(), &length, &byte, 1) != Z_OK) fail("compress");
    stream.resize(length);
    for (uint32_t i = 0; i < entries; ++i) many.add(entryName(i), stream, 1, 0);
    many.finish();
    return 0;
  }
  fail("unknown mode " + mode);
}
