// dpk as a publisher meets it: locks shared by readers, damaged patches
// refused before anything is written, temporaries gone after an interrupt,
// names shown as stored and as text, plain messages, links in source trees
// (the interrupts are in DpkInterruptTest.cpp).

#include <gtest/gtest.h>

#include <chrono>
#include <system_error>
#include <thread>

#include "archive/ArchiveBuilder.h"
#include "archive/FileArchiveSource.h"
#include "tests/support/FaultInjectingFileIo.h"
#include "tests/support/Sandbox.h"
#include "tests/support/TestData.h"
#include "tests/tools/DpkRunner.h"
#include "tests/tools/TreeFixture.h"
#include "tools/CommandTable.h"
#include "tools/DpkCommands.h"

namespace fs = std::filesystem;

namespace {

// ASSERT_TRUE in a void helper stops only this helper when the build fails; the caller continues.
void writeArchive(const fs::path& path, ArchiveBuilder& builder) {
  std::vector<uint8_t> image;
  ASSERT_TRUE(builder.build(image));
  Sandbox::writeFile(path, image);
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Names of the files in `dir` (not below it).
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  // Sorted, because directory iteration order is unspecified and the comparison must not depend on
  // it.
  std::sort(names.begin(), names.end());
  return names;
}

// While this process holds the archive for reading, the read-only commands succeed and merge and
// compact fail. While it holds it for update, even info fails. Each failure is status 1 with a
// single stderr line naming the kind of holder.
TEST(DpkLocks, ReadersRunTogetherAndAnUpdaterIsToldWhoHoldsTheArchive) {
  Sandbox box;
  const fs::path archive = box / "data.dpk";
  ArchiveBuilder builder;
  builder.add(ArchiveBuilder::deflated("a.txt", std::string("aaa")));
  writeArchive(archive, builder);
  ArchiveBuilder patch;
  patch.add(ArchiveBuilder::deflated("b.txt", std::string("bbb")));
  writeArchive(box / "p.dpp", patch);
  const std::vector<uint8_t> before = Sandbox::readFile(archive);

  // This process reads the archive, as another dpk info would.
  FileArchiveSource reader;
  // Held open for the whole first block, so every child dpk meets another process's reader.
  ASSERT_TRUE(reader.openForRead(archive.string()));
  for (const std::vector<std::string>& args : {std::vector<std::string>{"info", archive.string()},
                                               {"verify", archive.string()},
                                               {"extract", archive.string(), (box / "out").string()}}) {
    DpkResult r = runDpk(box.path(), args);
    EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"merge", archive.string(), (box / "p.dpp").string()},
        {"compact", archive.string(), (box / "c.dpk").string()}}) {
    DpkResult r = runDpk(box.path(), args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.errLines(), std::vector<std::string>{"dpk: cannot open " + archive.string() +
                                                     ": held by another process that is reading it"});
  }
  // The reader is released before the update hold is taken, so the second block sees only the
  // updater.
  reader.close();

  // Now this process updates it, as a merge or the patch client would.
  FileArchiveSource updater;
  ASSERT_TRUE(updater.openForUpdate(archive.string()));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"info", archive.string()}, {"merge", archive.string(), (box / "p.dpp").string()}}) {
    DpkResult r = runDpk(box.path(), args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.errLines(), std::vector<std::string>{"dpk: cannot open " + archive.string() +
                                                     ": held by another process that is updating it"});
  }
  updater.close();
  // No refused run changed the archive, and the refused compact left no output file behind.
  EXPECT_EQ(Sandbox::readFile(archive), before);
  EXPECT_FALSE(fs::exists(box / "c.dpk"));
}

// A patch of many entries (enough to be checked on two threads) with one
// damaged entry among them, in each way an entry can be damaged.
TEST(DpkDamage, MergeRefusesADamagedPatchBeforeWritingAndCompactNamesDamagedEntries) {
  struct Case {
    const char* what;
    void (*damage)(ArchiveBuilder::Entry&);
    const char* problem;
  };
  // Each case alters one field of a built entry: the declared size one byte up or down, the packed
  // stream cut to half, or every packed byte set to 0xFF. The problem is a substring that the
  // first error line must contain.
  const Case cases[] = {
      {"real size too large", [](ArchiveBuilder::Entry& e) { e.realSize += 1; }, "inflates to"},
      {"real size too small", [](ArchiveBuilder::Entry& e) { e.realSize -= 1; }, "more than its"},
      {"stream cut short", [](ArchiveBuilder::Entry& e) { e.packed.resize(e.packed.size() / 2); }, "ends before"},
      {"garbage stream", [](ArchiveBuilder::Entry& e) { std::fill(e.packed.begin(), e.packed.end(), 0xFF); },
       "damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    const fs::path archive = box / "data.dpk";
    ArchiveBuilder main;
    main.add(ArchiveBuilder::deflated("keep.txt", std::string("kept")));
    writeArchive(archive, main);
    ArchiveBuilder patch;
    // 24 entries of 256 KiB noise each, seeded by index so that no two are alike; odd indexes pass
    // 2 as the third argument and even ones pass 0.
    for (int i = 0; i < 24; ++i) {
      ArchiveBuilder::Entry entry =
          ArchiveBuilder::deflated("Data\\File" + std::to_string(i) + ".bin", Noise(256 * 1024, i + 1), i % 2 ? 2 : 0);
      // Only entry 17 is damaged, so the messages must name Data\File17.bin and no other entry.
      if (i == 17) c.damage(entry);
      patch.add(std::move(entry));
    }
    writeArchive(box / "p.dpp", patch);
    const std::vector<uint8_t> before = Sandbox::readFile(archive);

    DpkResult r = runDpk(box.path(), {"merge", archive.string(), (box / "p.dpp").string()});
    EXPECT_EQ(r.status, 1);
    // Exactly two lines: the entry with its problem, then the refusal. The archive's bytes are
    // compared afterwards to confirm that nothing was written.
    ASSERT_EQ(r.errLines().size(), 2u) << r.err;
    EXPECT_TRUE(contains(r.errLines()[0], "entry Data\\File17.bin: ")) << r.err;
    EXPECT_TRUE(contains(r.errLines()[0], c.problem)) << r.err;
    EXPECT_TRUE(contains(r.errLines()[1], "refusing to merge")) << r.err;
    EXPECT_TRUE(contains(r.errLines()[1], "nothing was written")) << r.err;
    EXPECT_EQ(Sandbox::readFile(archive), before);

    // Told to trust the patch, merge copies it as it is; compaction then
    // finds the damage instead of copying it on silently.
    r = runDpk(box.path(), {"merge", archive.string(), (box / "p.dpp").string(), "--no-verify"});
    // --no-verify skips the check, so the damaged entry is copied into data.dpk as it is.
    ASSERT_EQ(r.status, 0) << r.err;
    r = runDpk(box.path(), {"compact", archive.string(), (box / "c.dpk").string()});
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(r.errLines().size(), 2u) << r.err;
    // The match is case-sensitive and in lower case, so it cannot match the stored
    // Data\File17.bin; compact reports the name with different case.
    EXPECT_TRUE(contains(r.errLines()[0], "file17.bin: ")) << r.err;
    EXPECT_TRUE(contains(r.errLines()[1], "refusing to compact")) << r.err;
    EXPECT_FALSE(fs::exists(box / "c.dpk"));
    r = runDpk(box.path(), {"compact", archive.string(), (box / "c.dpk").string(), "--no-verify"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Exactly these three files remain: no temporary from the refused or forced compaction, and no
    // capture files from runDpk.
    EXPECT_EQ(listing(box.path()), (std::vector<std::string>{"c.dpk", "data.dpk", "p.dpp"}));
  }
}

TEST(DpkNames, ShownAsStoredConvertedFromTheCodePageAndEscapedWhereNotText) {
  Sandbox box;
  const fs::path archive = box / "names.dpk";
  ArchiveBuilder builder;
  // "가한" in CP949; a byte that starts no CP949 character; a literal "\x";
  // a control byte.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"Data\\Hero.SPR", "Data\\Hero.SPR"}, {"Data\\\xB0\xA1\xC7\xD1.bmp", "Data\\\xEA\xB0\x80\xED\x95\x9C.bmp"},
      {"bad\xFF.txt", "bad\\xff.txt"},      {"lit\\x41.txt", "lit\\x5cx41.txt"},
      {"bell\x07.txt", "bell\\x07.txt"},
  };
  // Every entry has the same one-byte content; only the stored name bytes matter here.
  for (const auto& [stored, shown] : names) builder.add(ArchiveBuilder::deflated(stored, std::string("c")));
  writeArchive(archive, builder);

  // With no --codepage, the CP949 bytes come out as UTF-8. Each name is printed on its own line
  // after two spaces, and lit\x41 becomes lit\x5cx41, so a stored backslash before x cannot pass
  // for an escape.
  DpkResult r = runDpk(box.path(), {"info", archive.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const auto& [stored, shown] : names) EXPECT_TRUE(contains(r.out, "  " + shown + "\n")) << shown << "\n" << r.out;

  // Another code page reads the same bytes as other text.
  r = runDpk(box.path(), {"info", archive.string(), "--codepage", "ISO-8859-1"});
  ASSERT_EQ(r.status, 0) << r.err;
  // ISO-8859-1 turns each of the four bytes into its own character, two UTF-8 bytes each, instead
  // of two Korean characters.
  EXPECT_TRUE(contains(r.out, "Data\\\xC2\xB0\xC2\xA1\xC3\x87\xC3\x91.bmp")) << r.out;
  r = runDpk(box.path(), {"info", archive.string(), "--codepage", "NO-SUCH-PAGE"});
  // An unknown code page is a usage error, status 2, not a failure of the archive.
  EXPECT_EQ(r.status, 2);

  // JSON keeps one character per byte, case included.
  std::vector<std::string> json = entryNames(infoJson(box.path(), archive));
  // Both sides are sorted, so the archive's entry order does not matter. The JSON names must equal
  // the stored bytes, including the invalid, control and backslash ones.
  std::sort(json.begin(), json.end());
  std::vector<std::string> stored;
  for (const auto& [name, shown] : names) stored.push_back(name);
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(json, stored);

  // Extracted files carry the stored case.
  ArchiveBuilder cased;
  cased.add(ArchiveBuilder::deflated("Data\\Hero.SPR", std::string("hero")));
  writeArchive(box / "cased.dpk", cased);
  r = runDpk(box.path(), {"extract", (box / "cased.dpk").string(), (box / "x").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // The backslash becomes a directory level, and Hero.SPR keeps its capitals on disk.
  EXPECT_EQ(readTree(box / "x"), (FileTree{{"Data/Hero.SPR", "hero"}}));
}

TEST(DpkMessages, SayWhatIsWrongOnce) {
  Sandbox box;
  ArchiveBuilder builder;
  builder.add(ArchiveBuilder::deflated("a.txt", std::string("aaa")));
  writeArchive(box / "good.dpk", builder);
  // Five bytes are too short for a header. The 100 bytes of 'x' below are long enough but carry no
  // magic, so they are reported differently.
  Sandbox::writeFile(box / "short.dpk", std::string("hello"));
  Sandbox::writeFile(box / "text.dpk", std::string(100, 'x'));
  fs::create_directory(box / "dir.dpk");
  // A directory stands where extract must put a file.
  fs::create_directories(box / "x" / "a.txt");
  const std::string b = box.path().string();
  const struct {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"info", b + "/missing.dpk"}, "dpk: cannot open " + b + "/missing.dpk: No such file or directory"},
      {{"verify", b + "/short.dpk"}, "dpk: " + b + "/short.dpk is not an archive: too short for a header (5 bytes)"},
      {{"info", b + "/text.dpk"}, "dpk: " + b + "/text.dpk is not an archive: no archive magic"},
      {{"create", b + "/new.dpk", b + "/nodir"}, "dpk: no such directory: " + b + "/nodir"},
      {{"merge", b + "/dir.dpk", b + "/good.dpk"}, "dpk: " + b + "/dir.dpk is a directory, not an archive"},
      {{"merge", b + "/good.dpk", b + "/missing.dpp"},
       "dpk: cannot open " + b + "/missing.dpp: No such file or directory"},
      {{"extract", b + "/good.dpk", b + "/x"}, "dpk: cannot replace " + b + "/x/a.txt: it is not a regular file"},
  };
  // Every case must fail with status 1 and exactly one stderr line, with no duplicated or wrapped
  // messages.
  for (const auto& [args, line] : cases) {
    DpkResult r = runDpk(box.path(), args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.errLines(), std::vector<std::string>{line});
  }
  // The failed create leaves no archive, and the failed extract leaves the blocking directory in
  // place.
  EXPECT_FALSE(fs::exists(box / "new.dpk"));
  EXPECT_TRUE(fs::is_directory(box / "x" / "a.txt"));
}

TEST(DpkMessages, AFullDiskDuringAMergeIsNamedWithTheArchive) {
  Sandbox box;
  const fs::path archive = box / "data.dpk";
  ArchiveBuilder main;
  main.add(ArchiveBuilder::deflated("a.txt", std::string("aaa")));
  writeArchive(archive, main);
  ArchiveBuilder patch;
  patch.add(ArchiveBuilder::deflated("b.txt", Noise(5000, 3)));
  writeArchive(box / "p.dpp", patch);
  const std::vector<uint8_t> before = Sandbox::readFile(archive);

  FaultInjectingFileIo io;
  // The fault-injecting I/O is set to fail write number 2 with ENOSPC. That is why merge runs
  // in-process through runMergeWith, where this io can be passed in.
  io.failWriteNumber = 2;
  io.failErrno = ENOSPC;
  std::string error;
  std::optional<CommandLine> line =
      CommandLine::parse({archive.string(), (box / "p.dpp").string()}, CommandTable::find("merge")->options, &error);
  ASSERT_TRUE(line) << error;
  // stderr is captured in-process, since no child process runs here.
  testing::internal::CaptureStderr();
  ExitStatus status = runMergeWith(*line, &io);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, ExitStatus::kFailure);
  EXPECT_EQ(err, "dpk: merge into " + archive.string() +
                     " failed: no space left on the device; the archive keeps its old table\n");
  // The header still points at the old table.
  const std::vector<uint8_t> after = Sandbox::readFile(archive);
  // The file may have grown, but its first before.size() bytes must be unchanged. ASSERT_GE comes
  // first so that std::equal never reads past the end of after.
  ASSERT_GE(after.size(), before.size());
  EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
  EXPECT_EQ(ReadArchive(archive), (ArchiveContents{{"a.txt", "aaa"}}));
}

TEST(DpkLinks, SkippedLinksAreEachNamedAndFollowedOnRequest) {
  Sandbox box;
  writeTree(box / "tree", {{"real/a.txt", "a"}});
  writeTree(box / "elsewhere", {{"b.txt", "b"}});
  // MinGW's C++ library makes no links on Windows; there the scan meets
  // reparse points instead, which it never enters.
  std::error_code linkError;
  fs::create_directory_symlink(box / "elsewhere", box / "tree" / "linked", linkError);
  // Where links cannot be made, the test is skipped rather than failed.
  if (linkError) GTEST_SKIP() << "cannot make a symbolic link here: " << linkError.message();
  fs::create_symlink(box / "tree" / "real" / "a.txt", box / "tree" / "alias.txt");
  for (const char* command : {"create", "pack"}) {
    SCOPED_TRACE(command);
    // create takes the archive and then the tree, pack takes the tree and then the output, hence
    // the swapped arguments below.
    const fs::path out = box / (std::string(command) == "create" ? "t.dpk" : "t.pgz");
    DpkResult r =
        runDpk(box.path(), {command, command == std::string("create") ? out.string() : (box / "tree").string(),
                            command == std::string("create") ? (box / "tree").string() : out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // One line per skipped link, alias.txt before linked, and the run still succeeds.
    ASSERT_EQ(r.errLines().size(), 2u) << r.err;
    EXPECT_TRUE(contains(r.errLines()[0], "skipping symbolic link " + (box / "tree" / "alias.txt").string()));
    EXPECT_TRUE(contains(r.errLines()[1], "skipping symbolic link " + (box / "tree" / "linked").string()));
  }
  DpkResult r = runDpk(box.path(), {"create", (box / "f.dpk").string(), (box / "tree").string(), "--follow-symlinks"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err.empty()) << r.err;
  r = runDpk(box.path(), {"extract", (box / "f.dpk").string(), (box / "f").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // Followed links become ordinary content: alias.txt holds a copy of a.txt, and linked becomes a
  // level holding b.txt.
  EXPECT_EQ(readTree(box / "f"), (FileTree{{"alias.txt", "a"}, {"linked/b.txt", "b"}, {"real/a.txt", "a"}}));

  // A link back up the tree would never end.
  fs::create_directory_symlink(box / "tree", box / "tree" / "real" / "up");
  // real/up points back at tree itself. Following it must fail with status 1 and leave no
  // loop.pgz.
  r = runDpk(box.path(), {"pack", (box / "tree").string(), (box / "loop.pgz").string(), "--follow-symlinks"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "symbolic link loop")) << r.err;
  EXPECT_FALSE(fs::exists(box / "loop.pgz"));
}

TEST(DpkVersion, PrintsTheVersion) {
  Sandbox box;
  DpkResult r = runDpk(box.path(), {"--version"});
  EXPECT_EQ(r.status, 0);
  // PATCH_VERSION comes from the build; the output is exactly "dpk", a space, that version and a
  // newline.
  EXPECT_EQ(r.out, std::string("dpk ") + PATCH_VERSION + "\n");
}

}  // namespace
