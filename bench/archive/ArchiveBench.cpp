// Speed of opening, merging, compacting and deciphering archives, each
// against a baseline measured in the same run:
//   open of a version-2 archive        vs  uncompress of its table alone
//   merge of many patch entries         vs  writing the same bytes + one fdatasync
//   merge of one patch, small vs large  (the cost follows the patch)
//   compaction                          vs  cp + sync of the same file
//   decodeMixed, every block transformed, beside memcpy
// Sizes are options; --quick picks small ones.

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/ArchiveBuilder.h"
#include "archive/ArchiveFormat.h"
#include "archive/EntryCodec.h"
#include "archive/FileArchiveSource.h"
#include "archive/MemoryArchiveFile.h"
#include "archive/WritableArchive.h"

namespace {

namespace F = ArchiveFormat;
using Clock = std::chrono::steady_clock;

// Sizes are in MiB except `entries`, a count; these defaults are the full run, and `--quick` in
// main lowers all the sizes at once.
struct Options {
  std::string dir = ".";
  uint32_t entries = 300000;
  uint32_t archiveMiB = 1024;
  uint32_t patchMiB = 256;
  uint32_t smallArchiveMiB = 64;
  uint32_t onePatchMiB = 16;
  uint32_t codecMiB = 256;
  int repeats = 3;
};

// Wall time of one run of `work`, in seconds, on the steady clock so that clock changes do not
// skew it.
double seconds(const std::function<void()>& work) {
  auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The fastest of `repeats` runs, since noise only ever slows a run; starting at 1e30 lets the
// first run replace it. With 0 repeats it would return 1e30, which is why main keeps `repeats` at
// 1 or more.
double best(int repeats, const std::function<void()>& work) {
  double b = 1e30;
  for (int i = 0; i < repeats; ++i) b = std::min(b, seconds(work));
  return b;
}

// Any setup or I/O failure ends the whole program with status 1; no benchmark tries to go on after
// one.
[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "archive_bench: %s\n", what);
  std::exit(1);
}

// `ok` is only looked at when a target is given; a line then ends in "ok" or "MISSED", and a line
// without a target ends with the unit.
void report(const char* what, double value, const char* unit, const char* target = nullptr, bool ok = true) {
  std::printf("%-58s %12.3f %-6s%s%s\n", what, value, unit, target ? target : "",
              target ? (ok ? "  ok" : "  MISSED") : "");
}

// A 32-bit xorshift step with shifts 13, 17 and 5; a zero state stays zero for ever, so every
// caller seeds it with `seed | 1`.
uint32_t nextRandom(uint32_t& x) {
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

// Fills whole 4-byte words only; up to 3 bytes at the end of a length that is not a multiple of 4
// keep their old value (every size used here is a multiple of 4).
void fillPattern(std::vector<uint8_t>& v, uint32_t seed) {
  uint32_t x = seed | 1;
  for (size_t i = 0; i + 4 <= v.size(); i += 4) encodeFixed32(&v[i], nextRandom(x));
}

// ---- open ----------------------------------------------------------------

void benchOpen(const Options& o) {
  // A table-only fixture: the entries point at data that is never written, so opening cost comes
  // from the table alone.
  ArchiveBuilder builder;
  uint32_t offset = 0;
  for (uint32_t i = 0; i < o.entries; ++i) {
    ArchiveBuilder::Entry e;
    char name[96];
    std::snprintf(name, sizeof name, "data\\texture\\Folder%03u\\Item_%07u.bmp", i % 997, i);
    e.name = name;
    e.realSize = 1000 + i % 5000;
    e.packedSizeOverride = 500 + i % 3000;
    e.storedSizeOverride = 0;  // no data: only the table matters here
    // Entry i claims offset i * 4096 (entry 3 at 12288), so 300000 entries reach about 1.2 GB,
    // still inside 32 bits.
    e.dataOffset = offset;
    offset += 4096;
    builder.add(std::move(e));
  }
  std::vector<uint8_t> image;
  if (!builder.build(image)) fail("cannot build the open fixture");
  MemoryArchiveFile archive;
  if (!archive.source().append(image.data(), image.size())) fail("fixture too large");

  // The header stores the table offset counted from the end of the header, hence the added
  // kHeaderSize; the table starts with the packed length and the record length, 4 bytes each, and
  // the zlib stream follows at +8, as makeArchive lays it out.
  const uint32_t tablePosition = decodeFixed32(&image[F::kTableOffsetField]) + F::kHeaderSize;
  const uint32_t packed = decodeFixed32(&image[tablePosition]);
  const uint32_t unpacked = decodeFixed32(&image[tablePosition + 4]);
  // The baseline inflates into a buffer it allocates, as any reader must;
  // the figure into a buffer reused from an earlier run is shown beside it.
  double inflate = best(o.repeats + 2, [&] {
    std::unique_ptr<uint8_t[]> out(new uint8_t[unpacked + 8]);
    uLongf length = unpacked + 8;
    if (uncompress(out.get(), &length, &image[tablePosition + 8], packed) != Z_OK) fail("uncompress");
  });
  std::vector<uint8_t> reused(unpacked + 8);
  double inflateReused = best(o.repeats + 2, [&] {
    uLongf length = reused.size();
    if (uncompress(reused.data(), &length, &image[tablePosition + 8], packed) != Z_OK) fail("uncompress");
  });
  // Repeated opens of one object, so after the first its entry list memory is reused; the
  // fresh-object case below measures the other.
  double open = best(o.repeats + 2, [&] {
    if (!archive.open()) fail("open");
  });
  // A first open into a new archive object, whose entry list is fresh memory
  // (as when the client starts), beside the repeated open above.
  double firstOpen = 1e30;
  // Each repeat builds a new object; only its open is timed, not the copy of the image into it.
  for (int i = 0; i < o.repeats; ++i) {
    auto fresh = std::make_unique<MemoryArchiveFile>();
    if (!fresh->source().append(image.data(), image.size())) fail("fixture too large");
    firstOpen = std::min(firstOpen, seconds([&] {
                           if (!fresh->open()) fail("open");
                         }));
  }
  std::printf("open: %u entries, table %u -> %u bytes\n", o.entries, packed, unpacked);
  report("  uncompress of the table alone (into a reused buffer)", inflateReused * 1000, "ms");
  report("  uncompress of the table alone", inflate * 1000, "ms");
  report("  open", open * 1000, "ms");
  // The open may cost at most twice the inflation of its table; this ratio is the figure the run
  // is checked against.
  report("  open / uncompress", open / inflate, "x", "  (at most 2.0)", open / inflate <= 2.0);
  report("  first open into a new archive object", firstOpen * 1000, "ms");
}

// ---- archives on disk ----------------------------------------------------

// Writes a version-2 archive of about `mib` MiB: entries of 4 KiB to 4 MiB,
// with free gaps (a fifth of the space) between some of them. Synced, so
// the measurements start from a clean page cache state.
void makeArchive(const std::string& path, uint32_t mib, uint32_t seed) {
  ::unlink(path.c_str());
  FileArchiveSource file;
  if (!file.openForUpdate(path)) fail("cannot create archive");
  // Zeroed apart from the magic; the table offset, count and version are filled in only once the
  // table is written.
  std::vector<uint8_t> header(F::kHeaderSize, 0);
  std::memcpy(header.data(), F::kMagic, F::kMagicSize);
  std::vector<uint8_t> records;
  // One 4 MiB pattern serves every entry, each writing its first `length` bytes, so all entries
  // share their leading bytes.
  std::vector<uint8_t> data(4u << 20);
  fillPattern(data, seed);
  uint32_t x = seed | 1;
  uint64_t target = static_cast<uint64_t>(mib) << 20;
  uint32_t cursor = F::kHeaderSize;
  uint32_t count = 0;
  // Stops at the first step that reaches the target, so the archive can pass it by up to one 4 MiB
  // entry; 1024 MiB still fits the 32-bit cursor.
  while (cursor < target) {
    // 4096 shifted by 0 to 10: a draw of 3 gives 32 KiB, a draw of 10 gives 4 MiB.
    uint32_t length = 4096u << (nextRandom(x) % 11);  // 4 KiB .. 4 MiB
    // About one draw in five leaves `length` bytes that no record points at; these are the free
    // spans a merge can fill.
    if (nextRandom(x) % 5 == 0) {                     // a gap
      cursor += length;
      continue;
    }
    if (!file.write(cursor, data.data(), length)) fail("write");
    char name[64];
    std::snprintf(name, sizeof name, "data\\main%06u.dat", count++);
    // A record is the NUL-terminated name, three 4-byte sizes (length, length, twice the length),
    // one flag byte of 0 and the data offset counted from the end of the header, in the same order
    // appendV2Record takes them.
    records.insert(records.end(), name, name + std::strlen(name) + 1);
    appendFixed32(records, length);
    appendFixed32(records, length);
    appendFixed32(records, length * 2);
    records.push_back(0);
    appendFixed32(records, cursor - F::kHeaderSize);
    cursor += length;
  }
  // The table is an 8-byte head (packed length, record length) and then the zlib stream; compress
  // lowers `packed` from compressBound to the bytes it actually produced.
  uLongf packed = compressBound(records.size());
  std::vector<uint8_t> table(8 + packed);
  compress(table.data() + 8, &packed, records.data(), records.size());
  encodeFixed32(table.data(), static_cast<uint32_t>(packed));
  encodeFixed32(table.data() + 4, static_cast<uint32_t>(records.size()));
  if (!file.write(cursor, table.data(), static_cast<uint32_t>(8 + packed))) fail("write table");
  encodeFixed32(&header[F::kTableOffsetField], cursor - F::kHeaderSize);
  // The stored count carries kCountBias on top of the real count, as merge's own limit check
  // assumes.
  encodeFixed32(&header[F::kCountField], count + F::kCountBias);
  encodeFixed32(&header[F::kVersionField], 0x200);
  // The header goes last, after the entries and the table, and one sync covers everything.
  if (!file.write(0, header.data(), F::kHeaderSize) || !file.sync()) fail("write header");
}

// A patch of about `mib` MiB of entries of 4 KiB to 4 MiB, in memory.
std::unique_ptr<MemoryArchiveFile> makePatch(uint32_t mib, uint32_t seed, uint64_t* bytes) {
  ArchiveBuilder builder;
  std::vector<uint8_t> data(4u << 20);
  fillPattern(data, seed);
  uint32_t x = seed | 1;
  uint64_t target = static_cast<uint64_t>(mib) << 20;
  uint64_t total = 0;
  // Entries are added until their total reaches `mib` MiB, so the last one can pass it by up to 4
  // MiB.
  for (uint32_t i = 0; total < target; ++i) {
    uint32_t length = 4096u << (nextRandom(x) % 11);
    ArchiveBuilder::Entry e;
    char name[64];
    // Some names replace main-archive entries, the rest are new.
    if (i % 3 == 0)
      std::snprintf(name, sizeof name, "data\\main%06u.dat", i);
    else
      std::snprintf(name, sizeof name, "data\\patch%u_%06u.dat", seed, i);
    // Every third index names a main-archive entry (i = 3 gives data\main000003.dat), which
    // replaces it only if makeArchive made that many; the other names carry the seed, so patches
    // with different seeds never share them.
    e.name = name;
    e.packed.assign(data.begin(), data.begin() + length);
    e.realSize = length * 2;
    builder.add(std::move(e));
    total += length;
  }
  std::vector<uint8_t> image;
  if (!builder.build(image)) fail("cannot build patch");
  auto patch = std::make_unique<MemoryArchiveFile>();
  if (!patch->source().append(image.data(), image.size()) || !patch->open()) fail("cannot open patch");
  *bytes = total;
  return patch;
}

// The timing covers registering the patch, the open, the merge and the destruction of the archive
// object; addPatch may come before the open because it only records the patch and its names.
double timeMerge(const std::string& path, MemoryArchiveFile& patch) {
  return seconds([&] {
    WritableArchive archive;
    archive.addPatch(&patch);
    if (!archive.openForUpdate(path) || !archive.merge()) fail("merge");
  });
}

// The baseline includes creating the file and its fdatasync, and the file is removed before and
// after, so each call starts from nothing.
double timeSequentialWrite(const std::string& path, uint64_t bytes) {
  std::vector<uint8_t> block(4u << 20);
  fillPattern(block, 77);
  ::unlink(path.c_str());
  double t = seconds([&] {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) fail("open baseline");
    for (uint64_t done = 0; done < bytes;) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), bytes - done));
      if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) fail("baseline write");
      done += n;
    }
    if (::fdatasync(fd) != 0) fail("baseline sync");
    ::close(fd);
  });
  ::unlink(path.c_str());
  return t;
}

// Merges one patch into a large archive with gaps and checks that it reaches at least 0.7 of the
// plain write rate for the same bytes.
void benchMerge(const Options& o) {
  const std::string big = o.dir + "/big.dpk";
  const std::string small = o.dir + "/small.dpk";
  makeArchive(big, o.archiveMiB, 1);
  uint64_t patchBytes = 0;
  auto patch = makePatch(o.patchMiB, 2, &patchBytes);
  double baseline = timeSequentialWrite(o.dir + "/baseline.bin", patchBytes);
  double merge = timeMerge(big, *patch);
  const double mib = static_cast<double>(patchBytes) / (1 << 20);
  std::printf("merge: %.0f MiB of patch entries into a %u MiB archive with gaps\n", mib, o.archiveMiB);
  report("  sequential write + fdatasync", mib / baseline, "MiB/s");
  report("  merge", mib / merge, "MiB/s");
  report("  merge / sequential write", baseline / merge, "x", "  (at least 0.7)", baseline / merge >= 0.7);
  // Frees the first patch's copy in memory before the second fixture is built.
  patch.reset();

  // Rebuilt with a new seed because the merge above changed the file.
  makeArchive(big, o.archiveMiB, 3);
  makeArchive(small, o.smallArchiveMiB, 4);
  uint64_t oneBytes = 0;
  double intoSmall = 1e30, intoLarge = 1e30;
  // Each round merges the same fresh patch into both archives, so the two grow alike and the
  // comparison shows whether archive size affects merge cost.
  for (int i = 0; i < o.repeats; ++i) {
    // A fresh patch each round so every round copies the same amount.
    auto fresh = makePatch(o.onePatchMiB, 10 + i, &oneBytes);
    intoSmall = std::min(intoSmall, timeMerge(small, *fresh));
    intoLarge = std::min(intoLarge, timeMerge(big, *fresh));
  }
  std::printf("merge: one %u MiB patch\n", o.onePatchMiB);
  report("  into the small archive", intoSmall * 1000, "ms");
  report("  into the large archive", intoLarge * 1000, "ms");
  report("  large / small", intoLarge / intoSmall, "x", "  (at most 1.3)", intoLarge / intoSmall <= 1.3);
  ::unlink(small.c_str());
}

// Compares compactInto with a shell cp plus sync of the same file; the archive is open outside the
// timed part, so only the compaction is measured.
void benchCompact(const Options& o) {
  const std::string big = o.dir + "/big.dpk";
  const std::string out = o.dir + "/tmpdata.dpk";
  const std::string copy = o.dir + "/copy.dpk";
  makeArchive(big, o.archiveMiB, 6);
  // A failed open counts as a size of 1 byte rather than 0, so the rates below never divide by
  // zero.
  const double size = static_cast<double>(std::max<uint64_t>(1,
                                                             [&] {
                                                               FileArchiveSource f;
                                                               return f.openForRead(big) ? f.size() : 0u;
                                                             }())) /
                      (1 << 20);
  double cp = 1e30, compact = 1e30;
  for (int i = 0; i < o.repeats; ++i) {
    ::unlink(copy.c_str());
    // Paths are quoted in single quotes for the shell, so a directory with spaces still works.
    std::string command = "cp '" + big + "' '" + copy + "' && sync '" + copy + "'";
    cp = std::min(cp, seconds([&] {
                    if (std::system(command.c_str()) != 0) fail("cp");
                  }));
    ::unlink(copy.c_str());
    ::unlink(out.c_str());
    WritableArchive archive;
    if (!archive.openForUpdate(big)) fail("open for compaction");
    compact = std::min(compact, seconds([&] {
                         if (!archive.compactInto(out)) fail("compact");
                       }));
    ::unlink(out.c_str());
  }
  std::printf("compaction of a %.0f MiB archive\n", size);
  report("  cp + sync", size / cp, "MiB/s");
  report("  compactInto", size / compact, "MiB/s");
  report("  compaction / cp", cp / compact, "x", "  (at least 0.7)", cp / compact >= 0.7);
  ::unlink(big.c_str());
}

void benchCodec(const Options& o) {
  // Source and destination are the same size, and the source is filled once outside the timing.
  std::vector<uint8_t> src(static_cast<size_t>(o.codecMiB) << 20), dst(src.size());
  fillPattern(src, 9);
  // Rates here are in decimal MB (1e6 bytes), unlike the MiB sizes elsewhere.
  const double mb = static_cast<double>(src.size()) / 1e6;
  double mixed =
      best(o.repeats, [&] { EntryCodec::decodeMixed(src.data(), static_cast<uint32_t>(src.size()), dst.data(), 1); });
  double copy = best(o.repeats, [&] { std::memcpy(dst.data(), src.data(), src.size()); });
  std::printf("decodeMixed over %u MiB, every block transformed, one core\n", o.codecMiB);
  report("  memcpy", mb / copy, "MB/s");
  // The decoder must reach at least 400 MB/s on one core; the memcpy figure above is shown only
  // for scale.
  report("  decodeMixed", mb / mixed, "MB/s", "  (at least 400)", mb / mixed >= 400);
}

void usage() {
  std::printf(
      "usage: archive_bench [--quick] [--dir DIR] [--entries N] [--archive-mib N] [--patch-mib N]\n"
      "                     [--small-archive-mib N] [--one-patch-mib N] [--codec-mib N] [--repeats N]\n"
      "                     [--only open|merge|compact|codec]\n");
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::string only;
  // Options are read left to right, so a later option overrides an earlier one: `--quick
  // --patch-mib 64` gives 64 MiB, but `--patch-mib 64 --quick` gives 32.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the argument after the option, or prints the usage and exits with status 2 when there
    // is none.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        usage();
        std::exit(2);
      }
      return argv[++i];
    };
    auto number = [&]() { return static_cast<uint32_t>(std::stoul(value())); };
    if (a == "--quick") {
      o.entries = 30000;
      o.archiveMiB = 128;
      o.patchMiB = 32;
      o.smallArchiveMiB = 16;
      o.onePatchMiB = 4;
      o.codecMiB = 32;
    } else if (a == "--dir") {
      o.dir = value();
    } else if (a == "--entries") {
      o.entries = number();
    } else if (a == "--archive-mib") {
      o.archiveMiB = number();
    } else if (a == "--patch-mib") {
      o.patchMiB = number();
    } else if (a == "--small-archive-mib") {
      o.smallArchiveMiB = number();
    } else if (a == "--one-patch-mib") {
      o.onePatchMiB = number();
    } else if (a == "--codec-mib") {
      o.codecMiB = number();
    } else if (a == "--repeats") {
      // Kept at 1 or more so best() always times at least one run.
      o.repeats = std::max(1, static_cast<int>(number()));
    } else if (a == "--only") {
      only = value();
    } else if (a == "--help" || a == "-h") {
      usage();
      return 0;
    } else {
      usage();
      return 2;
    }
  }
  // The benchmarks always run in this fixed order; an `--only` value that matches none of them
  // runs nothing and still exits 0.
  if (only.empty() || only == "codec") benchCodec(o);
  if (only.empty() || only == "open") benchOpen(o);
  if (only.empty() || only == "merge") benchMerge(o);
  if (only.empty() || only == "compact") benchCompact(o);
  return 0;
}
