// Arbitrary bytes as a resource package, unpacked inside a scratch game
// directory that holds a planted symlink to a directory outside it. Nothing
// outside the game directory may change, and nothing inside it may become a
// symlink other than the planted one.
//
// The first input byte picks the way in: 0 the record stream as the
// intermediate file (Unpack), 1 the rest gzip-compressed into a package
// (Apply), anything else the rest as the package file itself (Apply on
// arbitrary gzip bytes).

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "fuzz/FuzzSupport.h"
#include "package/PackageUnpacker.h"

namespace fs = std::filesystem;

namespace {

struct Area {
  fs::path outer;
  fs::path game;
  fs::path outside;
};

const Area& Setup() {
  static const Area area = [] {
    Area a;
    a.outer = FuzzScratch() / "package";
    a.game = a.outer / "game";
    a.outside = a.outer / "outside";
    fs::create_directories(a.game);
    fs::create_directories(a.outside);
    const uint8_t text[] = "must stay";
    WriteWhole(a.outside / "kept.txt", text, sizeof text - 1);
    WriteWhole(a.outer / "sentinel", text, sizeof text - 1);
    return a;
  }();
  return area;
}

bool GzipTo(const fs::path& path, const uint8_t* data, size_t size) {
  gzFile gz = gzopen(path.c_str(), "wb");
  if (gz == nullptr) return false;
  bool ok = size == 0 || gzwrite(gz, data, static_cast<unsigned>(size)) == static_cast<int>(size);
  return gzclose(gz) == Z_OK && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Area& area = Setup();
  std::error_code ec;
  for (const auto& child : fs::directory_iterator(area.game, ec)) fs::remove_all(child.path(), ec);
  FUZZ_CHECK(symlink("../outside", (area.game / "planted").c_str()) == 0);
  const TreeSnapshot before = SnapshotTree(area.outer, area.game);

  ScopedCwd inGame(area.game);
  SilentReporter reporter;
  PackageUnpacker unpacker(reporter);
  const uint8_t mode = data[0];
  ++data;
  --size;
  if (mode == 0) {
    if (WriteWhole(area.game / "p", data, size)) (void)unpacker.Unpack("p");
  } else if (mode == 1) {
    if (GzipTo(area.game / "p.pgz", data, size)) (void)unpacker.Apply("p.pgz", IntermediateFile::kRemove);
  } else {
    if (WriteWhole(area.game / "p.pgz", data, size)) (void)unpacker.Apply("p.pgz", IntermediateFile::kRemove);
  }

  FUZZ_CHECK(SnapshotTree(area.outer, area.game) == before);
  for (auto it = fs::recursive_directory_iterator(area.game, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_symlink()) FUZZ_CHECK(it->path() == area.game / "planted");
  }
  return 0;
}
