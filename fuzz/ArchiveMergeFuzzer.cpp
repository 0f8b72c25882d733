// Arbitrary bytes as an archive patch merged into a small valid archive on
// disk, which is then reopened from the file. Whatever the patch holds, the
// file must open afterwards; after a successful merge every name of the patch
// reads back with the patch's bytes and every other name keeps its old bytes,
// and after a failed merge the archive reads exactly as before.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "archive/ArchiveBuilder.h"
#include "archive/ArchiveEntry.h"
#include "archive/ArchiveFile.h"
#include "archive/FileArchiveSource.h"
#include "archive/MemoryArchiveFile.h"
#include "archive/WritableArchive.h"
#include "fuzz/FuzzSupport.h"

namespace {

using Contents = std::map<std::string, std::vector<uint8_t>>;

const std::vector<uint8_t>& BaseImage() {
  static const std::vector<uint8_t> image = [] {
    ArchiveBuilder builder;
    builder.add(ArchiveBuilder::deflated("data/a.txt", std::string(300, 'a')));
    builder.add(ArchiveBuilder::deflated("data/b.gnd", std::string("head ciphered entry"), 0x04));
    builder.add(ArchiveBuilder::deflated("data/c.bmp", std::string(2000, 'c'), 0x02));
    builder.add(ArchiveBuilder::deflated("folder", std::string()));
    std::vector<uint8_t> out;
    if (!builder.build(out)) std::abort();
    return out;
  }();
  return image;
}

// Every entry's deciphered packed bytes by name; false when one cannot be read.
bool ReadAll(ArchiveFile& archive, Contents& out) {
  std::vector<uint8_t> bytes;
  for (const ArchiveEntry& listed : archive.entries()) {
    ArchiveEntry copy = listed;
    if (!archive.readEntry(copy, bytes)) return false;
    out[std::string(listed.key.view())] = bytes;
  }
  return true;
}

bool ReadFromFile(const std::string& path, Contents& out) {
  FileArchiveSource source;
  if (!source.openForRead(path)) return false;
  ArchiveFile archive;
  if (!archive.open(&source)) return false;
  return ReadAll(archive, out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryArchiveFile patch;
  if (!patch.source().append(data, size) || !patch.open()) return 0;

  const std::string path = (FuzzScratch() / "data.dpk").string();
  const auto& base = BaseImage();
  FUZZ_CHECK(WriteWhole(path, base.data(), base.size()));
  Contents before;
  FUZZ_CHECK(ReadFromFile(path, before));

  // What the patch should contribute: the first entry of each file name.
  Contents expected = before;
  bool patchReadable = true;
  std::map<std::string, bool> seen;
  std::vector<uint8_t> bytes;
  for (const ArchiveEntry& listed : patch.entries()) {
    std::string name(listed.key.view());
    if (name.find('.') == std::string::npos || seen[name]) continue;
    seen[name] = true;
    ArchiveEntry found;
    FUZZ_CHECK(patch.findEntry(listed.key, &found));
    if (!patch.readEntry(found, bytes)) {
      patchReadable = false;
      continue;
    }
    expected[name] = bytes;
  }

  bool merged;
  {
    WritableArchive main;
    FUZZ_CHECK(main.openForUpdate(path));
    main.addPatch(&patch);
    merged = main.merge();
    main.closeForUpdate();
  }
  if (!patchReadable) FUZZ_CHECK(!merged);

  Contents after;
  FUZZ_CHECK(ReadFromFile(path, after));
  FUZZ_CHECK(after == (merged ? expected : before));
  return 0;
}
