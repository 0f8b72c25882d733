/*
 * Exercises PackageUnpacker end to end inside a sandbox. Each test writes a package into the game
 * directory with PackageWriter or as raw bytes, then calls Apply, Unpack or CopyStream. It then
 * checks the files on disk, the status lines and message boxes collected by FakeReporter, and the
 * lines captured through the trace sink. In these tests Apply decompresses a package such as
 * "x.pgz" into an intermediate named by the text before the first dot, here "x", and unpacks the
 * records from it. After a successful run the package is gone, and the IntermediateFile flag
 * decides whether the intermediate stays. Many tests also require the sibling "outside" directory
 * to stay empty.
 */
#include "package/PackageUnpacker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "package/PackageWriter.h"
#include "platform/TraceHook.h"
#include "tests/package/FakeReporter.h"
#include "tests/support/Sandbox.h"

namespace {

namespace fs = std::filesystem;
using Box = std::pair<std::string, std::string>;

// Copies the characters one byte each, so zero bytes inside a string built with an explicit length
// survive.
std::vector<uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Produces the uncompressed record stream; a refused encoding fails the current test through
// EXPECT_TRUE and yields an empty stream so the test can go on.
std::vector<uint8_t> encode(const std::vector<PackageRecord>& records) {
  auto stream = PackageWriter::EncodeRecords(records);
  EXPECT_TRUE(stream);
  return stream.value_or(std::vector<uint8_t>{});
}

// The game directory is the current directory; "outside" is its sibling and
// must stay empty whatever a package holds.
class PackageUnpackerTest : public ::testing::Test {
 protected:
  // The directories must exist before chdir_ moves into game(), so every relative name Apply sees
  // resolves inside the game directory; the sink then copies each trace line into traces_.
  PackageUnpackerTest() {
    fs::create_directories(game());
    fs::create_directories(outside());
    chdir_.emplace(game());
    SetTraceSink([this](std::string_view line) { traces_.emplace_back(line); });
  }
  // Clearing the sink keeps later trace lines from reaching this fixture's traces_ after it is
  // destroyed.
  ~PackageUnpackerTest() override { SetTraceSink({}); }

  fs::path game() const { return box_ / "game"; }
  fs::path outside() const { return box_ / "outside"; }

  // ASSERT inside a void helper only leaves the helper; the calling test carries on after a failed
  // write.
  void writePackage(const std::string& name, const std::vector<PackageRecord>& records) {
    ASSERT_TRUE(PackageWriter::WriteRecords(game() / name, records));
  }
  void writeCompressed(const std::string& name, const std::vector<uint8_t>& stream) {
    ASSERT_TRUE(PackageWriter::WriteCompressed(game() / name, stream));
  }

  bool outsideIsEmpty() const { return fs::is_empty(outside()); }
  // Compares whole trace lines exactly, not substrings.
  bool traced(const std::string& text) const {
    return std::find(traces_.begin(), traces_.end(), text) != traces_.end();
  }
  std::string readText(const fs::path& path) const {
    const auto content = Sandbox::readFile(path);
    return std::string(content.begin(), content.end());
  }

  // Declared first, so it is built before the constructor body creates directories in it and
  // destroyed after chdir_.
  Sandbox box_;
  std::optional<ScopedChdir> chdir_;
  // Must stay declared before unpacker_, which is built with a reference to it.
  FakeReporter reporter_;
  PackageUnpacker unpacker_{reporter_};
  std::vector<std::string> traces_;
};

TEST_F(PackageUnpackerTest, AppliesDirectoriesAndFilesAndHandlesTheIntermediatePerFlag) {
  // The kRemove pass runs first, so the kKeep pass starts with no intermediate "x"; the package is
  // written anew in each pass because a successful Apply deletes it.
  for (const auto flag : {IntermediateFile::kRemove, IntermediateFile::kKeep}) {
    SCOPED_TRACE(flag == IntermediateFile::kRemove ? "remove" : "keep");
    // Only statuses are cleared per pass; boxes must stay empty over both passes, and traces_
    // accumulates, so the checks after the loop pass if either pass traced the line.
    reporter_.statuses.clear();
    // Names mix both separators, as in "s/deep\\g", and each nested directory record comes after
    // its parent.
    writePackage("x.pgz", {PackageRecord::Directory("s"), PackageRecord::Directory("s\\deep"),
                           PackageRecord::File("s\\f", "abc"), PackageRecord::File("s/deep\\g", "0123456789"),
                           PackageRecord::End(),
                           // Bytes after the end record are ignored.
                           PackageRecord::File("ignored", "zzz")});

    EXPECT_TRUE(unpacker_.Apply("x.pgz", flag));

    EXPECT_EQ(readText(game() / "s/f"), "abc");
    EXPECT_EQ(readText(game() / "s/deep/g"), "0123456789");
    EXPECT_FALSE(fs::exists(game() / "ignored"));
    EXPECT_FALSE(fs::exists(game() / "x.pgz"));
    // The intermediate carries the package name without ".pgz"; only kKeep leaves it on disk.
    EXPECT_EQ(fs::exists(game() / "x"), flag == IntermediateFile::kKeep);
    EXPECT_TRUE(reporter_.boxes.empty());
    // Each pass gives two statuses naming the package, then two pairs naming the intermediate, in
    // exactly this order.
    const std::vector<std::string> expected = {"M26 x.pgz", "M27 x.pgz", "M29 x", "M29 x", "M30 x", "M30 x"};
    EXPECT_EQ(reporter_.statuses, expected);
  }
  EXPECT_TRUE(traced("unzip x.pgz -> x"));
  EXPECT_TRUE(traced("Unpack x"));
  EXPECT_TRUE(traced("mkfile s\\f"));
}

TEST_F(PackageUnpackerTest, TreePackedWithEitherSeparatorUnpacksToTheSameFiles) {
  const fs::path source = box_ / "source";
  fs::create_directories(source / "data/sprite");
  fs::create_directories(source / "empty_dir");
  // A fixed seed makes the random content identical on every run.
  std::mt19937 random(7);
  // 3 * 1024 * 1024 + 17 = 3145745 bytes, a size that is not a multiple of any power of two.
  std::vector<uint8_t> big(3 * 1024 * 1024 + 17);  // crosses every buffer boundary
  for (auto& b : big) b = static_cast<uint8_t>(random());
  Sandbox::writeFile(source / "data/sprite/big.spr", big);
  Sandbox::writeFile(source / "data/empty", std::string());
  Sandbox::writeFile(source / "top.txt", std::string("top"));

  // Each separator builds a fresh package from the same tree, and both must produce the same
  // files.
  for (const char separator : {'\\', '/'}) {
    SCOPED_TRACE(separator);
    // Removing data first makes the checks below see what this pass wrote, not what the previous
    // pass left.
    fs::remove_all(game() / "data");
    ASSERT_TRUE(PackageWriter::WriteTree(source, game() / "tree.pgz", separator));
    EXPECT_TRUE(unpacker_.Apply("tree.pgz", IntermediateFile::kRemove));
    EXPECT_EQ(Sandbox::readFile(game() / "data/sprite/big.spr"), big);
    // A zero-length file must still be created as a regular file, not skipped.
    EXPECT_TRUE(fs::is_regular_file(game() / "data/empty"));
    EXPECT_EQ(fs::file_size(game() / "data/empty"), 0u);
    EXPECT_TRUE(fs::is_directory(game() / "empty_dir"));
    EXPECT_EQ(readText(game() / "top.txt"), "top");
  }
}

TEST_F(PackageUnpackerTest, NamesThatAreNotPackagesCountAsApplied) {
  // Each name either has no dot or has text after its first dot that is not exactly the lowercase
  // "pgz". Apply returns true and neither changes the file nor reports anything.
  for (const char* name : {"a.b.pgz", "x.tar.dpp", "noext", "a.PGZ", "a.pgz.bak", "a.pgzz"}) {
    SCOPED_TRACE(name);
    Sandbox::writeFile(game() / name, std::string("not touched"));
    EXPECT_TRUE(unpacker_.Apply(name, IntermediateFile::kRemove));
    EXPECT_EQ(readText(game() / name), "not touched");
  }
  EXPECT_TRUE(reporter_.statuses.empty());
  EXPECT_TRUE(reporter_.boxes.empty());
}

TEST_F(PackageUnpackerTest, ReadOnlyFileIsReplaced) {
  Sandbox::writeFile(game() / "locked", std::string("old content"));
  // Leaves the owner read permission only, so writing the new content has to get past it.
  fs::permissions(game() / "locked", fs::perms::owner_read | fs::perms::group_read);
  writePackage("x.pgz", {PackageRecord::File("locked", "new"), PackageRecord::End()});

  EXPECT_TRUE(unpacker_.Apply("x.pgz", IntermediateFile::kRemove));
  EXPECT_EQ(readText(game() / "locked"), "new");
  // After the replacement the owner can write the file again.
  EXPECT_NE(fs::status(game() / "locked").permissions() & fs::perms::owner_write, fs::perms::none);
}

TEST_F(PackageUnpackerTest, ExistingFilesAreTruncatedAndAStaleIntermediateReplaced) {
  Sandbox::writeFile(game() / "f", std::string("a much longer old content"));
  Sandbox::writeFile(game() / "x", std::string("stale intermediate from an earlier run"));
  // Empty content must truncate f to zero bytes rather than overwrite only its start.
  const std::vector<PackageRecord> records = {PackageRecord::File("f", ""), PackageRecord::End()};
  writePackage("x.pgz", records);

  EXPECT_TRUE(unpacker_.Apply("x.pgz", IntermediateFile::kKeep));
  EXPECT_EQ(fs::file_size(game() / "f"), 0u);
  // With kKeep the intermediate holds the decompressed record stream, equal byte for byte to
  // encode(records), so the stale text in "x" was replaced in full.
  EXPECT_EQ(Sandbox::readFile(game() / "x"), encode(records));
}

TEST_F(PackageUnpackerTest, UncompressedRecordFileIsReadThroughAsIs) {
  // Stored without compression; Apply must read this plain record stream as if it had been
  // decompressed, in line with zlib's gzread passing data without a gzip header through unchanged.
  Sandbox::writeFile(game() / "plain.pgz", encode({PackageRecord::File("p", "plain"), PackageRecord::End()}));
  EXPECT_TRUE(unpacker_.Apply("plain.pgz", IntermediateFile::kRemove));
  EXPECT_EQ(readText(game() / "p"), "plain");
}

TEST_F(PackageUnpackerTest, RecordErrorsShowTheUnpackErrorBoxAndFail) {
  // An end record whose name is removed and whose length byte is forced to 0.
  PackageRecord emptyEnd = PackageRecord::End();
  emptyEnd.name.clear();
  emptyEnd.lengthOverride = 0;
  PackageRecord unknown = PackageRecord::Directory("q");
  // 'q' is byte 113, which the expected trace prints as "q[113]".
  unknown.code = 'q';
  PackageRecord cutContent = PackageRecord::File("cut", "abc");
  // Declares 4 content bytes while only 3 follow, and no end record comes after them.
  cutContent.sizeOverride = 4;
  PackageRecord hugeContent = PackageRecord::File("huge", "abc");
  // Declares the largest 32-bit size, far beyond what the stream holds.
  hugeContent.sizeOverride = 0xFFFFFFFF;
  PackageRecord longName = PackageRecord::Directory("n");
  longName.lengthOverride = 40;  // more name than the stream holds

  // Each case appends a broken tail to this valid directory record, which has no end record after
  // it, so the test can see earlier records stay applied while the whole Apply fails.
  const auto head = encode({PackageRecord::Directory("before")});
  const auto with = [&](std::vector<uint8_t> tail) {
    std::vector<uint8_t> stream = head;
    stream.insert(stream.end(), tail.begin(), tail.end());
    return stream;
  };
  // The "size missing" tail is a file record with code 'f', length 2 and the name "g" with its
  // zero byte, followed by only 2 of the 4 size bytes.
  const struct {
    const char* label;
    std::vector<uint8_t> stream;
    const char* trace;
  } cases[] = {
      {"no end record", with({}), "code not exist"},
      {"length missing", with(bytes("d")), "len not exist"},
      {"end record with length 0", with(encode({emptyEnd})), "name not exist"},
      {"name cut short", with(encode({longName})), "name not exist"},
      {"unknown code", with(encode({unknown, PackageRecord::End()})), "error code q[113]"},
      {"size missing", with(bytes(std::string("f\x02g\0\x01\x02", 6))), "size not exist"},
      {"content cut short", with(encode({cutContent})), "content cut short cut"},
      {"content larger than the package", with(encode({hugeContent})), "content cut short huge"},
  };
  for (const auto& [label, stream, trace] : cases) {
    SCOPED_TRACE(label);
    // Boxes and traces are reset for each case, and "before" is removed, so finding it again
    // proves this case applied it.
    reporter_.boxes.clear();
    traces_.clear();
    fs::remove_all(game() / "before");
    writeCompressed("x.pgz", stream);

    EXPECT_FALSE(unpacker_.Apply("x.pgz", IntermediateFile::kRemove));

    // The caption is the plain text "unpack error" and the box text is the intermediate's name.
    EXPECT_EQ(reporter_.boxes, (std::vector<Box>{{"unpack error", "x"}}));
    EXPECT_TRUE(traced(trace)) << "missing trace: " << trace;
    EXPECT_TRUE(fs::is_directory(game() / "before"));  // records before the error stay applied
    EXPECT_FALSE(fs::exists(game() / "cut"));          // nothing written from cut content
    EXPECT_FALSE(fs::exists(game() / "huge"));
    EXPECT_FALSE(fs::exists(game() / "x"));
    EXPECT_FALSE(fs::exists(game() / "x.pgz"));
  }
}

TEST_F(PackageUnpackerTest, NamesLeadingOutsideAreRecordErrorsAndWriteNothing) {
  // The absolute path of a file inside outside(), tried also with every '/' turned into a
  // backslash.
  const std::string outsideAbs = (outside() / "f").string();
  std::string outsideBackslashed = outsideAbs;
  std::replace(outsideBackslashed.begin(), outsideBackslashed.end(), '/', '\\');
  // Climbs with either separator, a climb that starts from a subdirectory, absolute paths,
  // drive-letter names with and without a separator, and a bare "..".
  const std::string names[] = {"../outside/f",
                               "..\\outside\\f",
                               "s\\..\\..\\outside\\f",
                               outsideAbs,
                               outsideBackslashed,
                               "C:\\f",
                               "c:f",
                               "..",
                               ".."};
  // Each name is tried both as a file record and as a directory record, after a valid directory
  // record "s".
  for (const uint8_t code : {uint8_t{'f'}, uint8_t{'d'}}) {
    for (const std::string& name : names) {
      SCOPED_TRACE(std::string(1, static_cast<char>(code)) + " " + name);
      reporter_.boxes.clear();
      PackageRecord record = code == 'f' ? PackageRecord::File(name, "evil") : PackageRecord::Directory(name);
      writePackage("x.pgz", {PackageRecord::Directory("s"), record, PackageRecord::End()});

      EXPECT_FALSE(unpacker_.Apply("x.pgz", IntermediateFile::kRemove));
      EXPECT_EQ(reporter_.boxes, (std::vector<Box>{{"unpack error", "x"}}));
      // The whole Apply fails with the unpack error box, and outside() must still hold nothing.
      EXPECT_TRUE(outsideIsEmpty());
    }
  }
  // Drive-letter names are not turned into local files either.
  EXPECT_FALSE(fs::exists(game() / "c:f"));
  EXPECT_FALSE(fs::exists(game() / "C:\\f"));
}

TEST_F(PackageUnpackerTest, SymlinksPlantedInTheGameDirectoryAreNotFollowed) {
  // MinGW's C++ library makes no links on Windows; the planted links are a
  // POSIX attack, and Windows' reparse points are refused by the same checks.
  std::error_code linkError;
  // The error_code overload reports a failure instead of throwing, so a system without link
  // support skips the test.
  fs::create_directory_symlink(outside(), game() / "linkdir", linkError);
  if (linkError) GTEST_SKIP() << "cannot make a symbolic link here: " << linkError.message();
  Sandbox::writeFile(box_ / "target", std::string("precious"));
  // A file link to "target" in the sandbox, whose content must survive every case.
  fs::create_symlink(box_ / "target", game() / "linkfile");

  const struct {
    const char* label;
    PackageRecord record;
    std::vector<Box> boxes;
  } cases[] = {
      {"file through a linked directory", PackageRecord::File("linkdir\\f", "evil"), {{"M31 %s", "linkdir\\f"}}},
      {"file over a link", PackageRecord::File("linkfile", "evil"), {{"M31 %s", "linkfile"}}},
      // mkdir through the link fails; the file inside it then cannot be created.
      {"directory in a linked directory", PackageRecord::Directory("linkdir/sub"), {}},
  };
  for (const auto& [label, record, boxes] : cases) {
    SCOPED_TRACE(label);
    reporter_.boxes.clear();
    writePackage("x.pgz", {record, PackageRecord::End()});
    const bool applied = unpacker_.Apply("x.pgz", IntermediateFile::kRemove);
    // Apply succeeds exactly when no box is expected. In both file cases the caption is the
    // unformatted "M31 %s" and the text is the record name. The directory case succeeds without a
    // box.
    EXPECT_EQ(applied, boxes.empty());
    EXPECT_EQ(reporter_.boxes, boxes);
    EXPECT_TRUE(outsideIsEmpty());
    EXPECT_EQ(readText(box_ / "target"), "precious");
  }
}

TEST_F(PackageUnpackerTest, PackagesThatCannotBeDecompressedFailWithMessage25) {
  fs::create_directories(game() / "dir");
  // ".pgz" fails without any box, a missing package shows "open:read error", and an intermediate
  // name taken by a directory shows "open:write error" with that name. Every case gives the
  // statuses M26 then M25 with the package name.
  const struct {
    const char* name;
    std::vector<Box> boxes;
  } cases[] = {
      {".pgz", {}},                                     // nothing before the extension
      {"gone.pgz", {{"open:read error", "gone.pgz"}}},  // no such package
      {"dir.pgz", {{"open:write error", "dir"}}},       // the intermediate is a directory
  };
  // Only dir.pgz is written; "gone.pgz" never exists.
  writePackage("dir.pgz", {PackageRecord::End()});
  for (const auto& [name, boxes] : cases) {
    SCOPED_TRACE(name);
    reporter_.boxes.clear();
    reporter_.statuses.clear();
    EXPECT_FALSE(unpacker_.Apply(name, IntermediateFile::kRemove));
    EXPECT_EQ(reporter_.boxes, boxes);
    EXPECT_EQ(reporter_.statuses, (std::vector<std::string>{"M26 " + std::string(name), "M25 " + std::string(name)}));
  }
  // The failed run must neither delete nor replace the directory that blocked the intermediate.
  EXPECT_TRUE(fs::is_directory(game() / "dir"));
}

TEST_F(PackageUnpackerTest, DamagedCompressedStreamFailsAndDropsThePackage) {
  // 5000 equal bytes compress well, so the gzip body is short and its 8-byte trailer (CRC-32, then
  // the length) ends the file.
  const auto stream = encode({PackageRecord::File("f", std::string(5000, 'a')), PackageRecord::End()});
  writeCompressed("x.pgz", stream);
  const auto good = Sandbox::readFile(game() / "x.pgz");

  // "trailer cut off" drops the last 8 bytes, the whole gzip trailer.
  const struct {
    const char* label;
    std::vector<uint8_t> package;
  } cases[] = {
      {"trailer cut off", std::vector<uint8_t>(good.begin(), good.end() - 8)},
      {"check value wrong",
       [&] {
         auto damaged = good;
         // The byte at size - 6 lies inside the CRC-32 field that runs from size - 8 to size - 5,
         // so flipping its bits breaks the check value while the compressed data still inflates.
         damaged[damaged.size() - 6] ^= 0x55;
         return damaged;
       }()},
  };
  for (const auto& [label, package] : cases) {
    for (IntermediateFile intermediate : {IntermediateFile::kRemove, IntermediateFile::kKeep}) {
      SCOPED_TRACE(label);
      reporter_.statuses.clear();
      // Written again for each pass because the failed Apply deleted it.
      Sandbox::writeFile(game() / "x.pgz", package);
      EXPECT_FALSE(unpacker_.Apply("x.pgz", intermediate));
      EXPECT_EQ(reporter_.statuses.back(), "M25 x.pgz");
      // The package is deleted, so the next pass downloads it again instead
      // of reusing it, and the partial intermediate "x" goes with it: the
      // game directory is left empty, whichever way the intermediate is
      // treated after a success.
      EXPECT_TRUE(fs::is_empty(game()));
    }
  }
}

TEST_F(PackageUnpackerTest, PackageNamesReachingIntoOtherDirectoriesAreRefused) {
  // Written straight into outside(), not into the game directory.
  ASSERT_TRUE(PackageWriter::WriteRecords(outside() / "x.pgz", {PackageRecord::File("f", "a"), PackageRecord::End()}));
  const std::string absolute = (outside() / "x.pgz").string();
  // If the sandbox path held an earlier dot, Apply would split the name there and not at ".pgz",
  // and the test would check something else.
  ASSERT_EQ(absolute.find('.'), absolute.size() - 4) << "the sandbox path must hold no dot";

  EXPECT_FALSE(unpacker_.Apply(absolute, IntermediateFile::kRemove));
  // The only status is M25, without the M26 that begins a normal run.
  EXPECT_EQ(reporter_.statuses, (std::vector<std::string>{"M25 " + absolute}));
  // "../outside/x.pgz" has its first '.' at the start, so it is no package.
  EXPECT_TRUE(unpacker_.Apply("../outside/x.pgz", IntermediateFile::kRemove));
  // The package is still the first entry of outside(), and no intermediate or record file appears
  // beside it.
  EXPECT_EQ(fs::directory_iterator(outside())->path().filename(), "x.pgz");
  EXPECT_FALSE(fs::exists(outside() / "x"));
  EXPECT_FALSE(fs::exists(outside() / "f"));
}

// A backslash separates directories on Windows, so "sub\x.pgz" names a
// package below the game directory, whose intermediate would land there too;
// elsewhere it is one (missing) file. Either way the package in sub/ is left
// as it is.
TEST_F(PackageUnpackerTest, APackageNameWithABackslashNeverReachesASubdirectory) {
  fs::create_directories(game() / "sub");
  ASSERT_TRUE(
      PackageWriter::WriteRecords(game() / "sub" / "x.pgz", {PackageRecord::File("f", "a"), PackageRecord::End()}));
  EXPECT_FALSE(unpacker_.Apply("sub\\x.pgz", IntermediateFile::kRemove));
  EXPECT_TRUE(fs::exists(game() / "sub" / "x.pgz"));
  EXPECT_FALSE(fs::exists(game() / "sub" / "x"));
  EXPECT_FALSE(fs::exists(game() / "sub" / "f"));
  EXPECT_FALSE(fs::exists(game() / "f"));
}

// Linux only: the full device that refuses every write is /dev/full.
#ifndef _WIN32
TEST_F(PackageUnpackerTest, CopyStreamFailsWhenTheOutputCannotTakeTheBytes) {
  writePackage("x.pgz", {PackageRecord::File("f", std::string(100000, 'a')), PackageRecord::End()});
  // Opens the package with zlib directly, so CopyStream gets a read handle and an output
  // descriptor without going through Apply.
  GzFilePtr in(gzopen((game() / "x.pgz").c_str(), "rb"));
  ASSERT_TRUE(in);
  // Every write to /dev/full fails with no space left, so CopyStream cannot deliver any bytes.
  UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(full.valid());
  EXPECT_FALSE(unpacker_.CopyStream(std::move(in), std::move(full)));
  ASSERT_FALSE(traces_.empty());
  // rfind from position 0 only matches at the start, so this checks that the last trace begins
  // with "fwrite:err".
  EXPECT_EQ(traces_.back().rfind("fwrite:err", 0), 0u);
}
#endif

TEST_F(PackageUnpackerTest, UnpackOfAMissingFileShowsMessage28) {
  // Unpack reads an intermediate directly. A missing one gives a box whose caption is the
  // unformatted "M28 %s" and whose text is the name.
  EXPECT_FALSE(unpacker_.Unpack("nothere"));
  EXPECT_EQ(reporter_.boxes, (std::vector<Box>{{"M28 %s", "nothere"}}));
}

TEST_F(PackageUnpackerTest, StatusArgumentsAreNeverReadAsFormats) {
  // The package and record names hold printf conversions, and the statuses must show them
  // literally, not expanded.
  writePackage("%s%n.pgz", {PackageRecord::File("%n%s", "x"), PackageRecord::End()});
  EXPECT_TRUE(unpacker_.Apply("%s%n.pgz", IntermediateFile::kRemove));
  EXPECT_EQ(reporter_.statuses.front(), "M26 %s%n.pgz");
  EXPECT_EQ(reporter_.statuses.back(), "M30 %s%n");
  EXPECT_EQ(readText(game() / "%n%s"), "x");
}

TEST_F(PackageUnpackerTest, MutatedPackagesNeverWriteOutside) {
  // "." components are accepted in names, so a single replaced byte can turn one into "..", a
  // separator or an absolute start.
  const auto base = encode({PackageRecord::Directory("a"), PackageRecord::Directory("a\\.\\b"),
                            PackageRecord::File("a\\.\\b\\.\\f", "content"), PackageRecord::File(".\\x\\g", ""),
                            PackageRecord::End()});
  std::mt19937 random(12345);
  // 300 rounds with a fixed seed make each run apply the same mutations.
  for (int round = 0; round < 300; ++round) {
    auto stream = base;
    // Between 1 and 4 bytes are replaced per round.
    const int flips = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < flips; ++i) {
      const size_t at = random() % stream.size();
      // Bias towards the bytes that matter: '.', separators, codes, lengths.
      const uint8_t choices[] = {'.', '.', '/', '\\', 'd', 'f', 'e', 0, 0xff, static_cast<uint8_t>(random())};
      stream[at] = choices[random() % sizeof choices];
    }
    // About one round in three also cuts the stream to a random shorter length, possibly zero,
    // since random() % size is always below size.
    if (random() % 3 == 0) stream.resize(random() % stream.size());
    Sandbox::writeFile(game() / "m.pgz", stream);
    (void)unpacker_.Apply("m.pgz", IntermediateFile::kRemove);
    // ASSERT stops at the first round that writes outside and names it.
    ASSERT_TRUE(outsideIsEmpty()) << "round " << round;
  }
}

}  // namespace
