// dpk against damaged and hostile archives: a clean exit 1 with one line on
// stderr, faults named one per line, and never a write outside the target.

#include <gtest/gtest.h>

#include <system_error>

#include "archive/ArchiveBuilder.h"
#include "tests/support/Sandbox.h"
#include "tests/support/TestData.h"
#include "tests/tools/DpkRunner.h"
#include "tests/tools/TreeFixture.h"

namespace fs = std::filesystem;

namespace {

// Builds the image, recording a build failure as a test failure while still returning the vector.
std::vector<uint8_t> built(ArchiveBuilder& builder) {
  std::vector<uint8_t> image;
  EXPECT_TRUE(builder.build(image));
  return image;
}

// A valid two-entry archive, used as the base for the damaged variants.
std::vector<uint8_t> goodArchive() {
  ArchiveBuilder builder;
  builder.add(ArchiveBuilder::deflated("good.txt", std::string("fine")));
  builder.add(ArchiveBuilder::deflated("other.txt", Noise(500, 9)));
  return built(builder);
}

// Six unreadable inputs, each given to all seven reading commands. Every run must exit 1 with
// exactly one stderr line that starts with "dpk: ", must leave the input bytes unchanged and must
// create no output.
TEST(DpkDamagedArchive, EveryReaderExitsOneWithOneLine) {
  std::vector<uint8_t> damagedTable = goodArchive();
  // The last bytes are the end of the compressed table.
  damagedTable[damagedTable.size() - 3] ^= 0x5A;
  damagedTable[damagedTable.size() - 6] ^= 0xA5;
  std::vector<uint8_t> truncated = goodArchive();
  truncated.resize(30);
  ArchiveBuilder huge;
  huge.add(ArchiveBuilder::deflated("a.txt", std::string("a")));
  // The declared count, 0x7FFFFFFF, far exceeds the one entry actually written.
  huge.setEntryCount(0x7FFFFFFF);
  std::vector<uint8_t> wrongMagic = goodArchive();
  wrongMagic[0] ^= 0x20;

  const std::vector<std::pair<const char*, std::vector<uint8_t>>> fixtures = {
      {"text", std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', '\n'}},
      {"empty", {}},
      {"truncated header", truncated},
      {"wrong magic", wrongMagic},
      {"damaged table", damagedTable},
      {"huge entry count", built(huge)},
  };
  Sandbox box;
  // A valid patch, so merge meets damage only on the side being tested, whichever argument that
  // is.
  ArchiveBuilder patchBuilder;
  patchBuilder.add(ArchiveBuilder::deflated("p.txt", std::string("p")));
  Sandbox::writeFile(box / "patch.dpp", built(patchBuilder));
  for (const auto& [what, bytes] : fixtures) {
    const fs::path archive = box / "bad.dpk";
    Sandbox::writeFile(archive, bytes);
    // merge appears twice, once with the damaged file as the target and once as the patch. extract
    // and compact name outputs that must not appear.
    const std::vector<std::vector<std::string>> commands = {
        {"info", archive.string()},
        {"info", archive.string(), "--json"},
        {"verify", archive.string()},
        {"extract", archive.string(), (box / "out").string()},
        {"merge", archive.string(), (box / "patch.dpp").string()},
        {"merge", (box / "patch.dpp").string(), archive.string()},
        {"compact", archive.string(), (box / "c.dpk").string()},
    };
    for (const auto& args : commands) {
      DpkResult r = runDpk(box.path(), args);
      EXPECT_EQ(r.status, 1) << what << " " << args[0] << ": " << r.err;
      ASSERT_EQ(r.errLines().size(), 1u) << what << " " << args[0] << ": " << r.err;
      // rfind with position 0 returns 0 only when the line starts with "dpk: ".
      EXPECT_EQ(r.errLines()[0].rfind("dpk: ", 0), 0u) << r.err;
    }
    // No command, the merge into it included, may change the damaged archive.
    EXPECT_EQ(Sandbox::readFile(archive), bytes) << what;
    EXPECT_FALSE(fs::exists(box / "c.dpk")) << what;
    // out may exist, but only if it is empty.
    EXPECT_FALSE(fs::exists(box / "out") && !fs::is_empty(box / "out")) << what;
  }
}

// Seven damaged entries beside one sound one. verify must exit 1 and name each damaged entry on
// its own line, in any order.
TEST(DpkVerify, ReportsEachFaultyEntryOnItsOwnLine) {
  ArchiveBuilder builder;
  uint32_t dataEnd = 0;  // entries go back to back from offset 0
  // Adds an entry and advances dataEnd by its packed size, which gives where the table starts once
  // all entries are in.
  auto add = [&](ArchiveBuilder::Entry entry) {
    dataEnd += static_cast<uint32_t>(entry.packed.size());
    builder.add(std::move(entry));
  };
  add(ArchiveBuilder::deflated("good.txt", Noise(3000, 1), 0x02));
  ArchiveBuilder::Entry wrongSize = ArchiveBuilder::deflated("wrongsize.txt", std::string("12345"));
  // Inflates to 5 bytes but claims 6.
  wrongSize.realSize = 6;
  add(wrongSize);
  ArchiveBuilder::Entry tooLong = ArchiveBuilder::deflated("toolong.txt", Noise(100000, 2));
  // Inflates to 100000 bytes but claims 1000.
  tooLong.realSize = 1000;
  add(tooLong);
  ArchiveBuilder::Entry garbage = ArchiveBuilder::deflated("garbage.txt", std::string("x"));
  // 64 bytes of 0xFF replace the stream, so nothing valid inflates.
  garbage.packed = std::vector<uint8_t>(64, 0xFF);
  add(garbage);
  ArchiveBuilder::Entry cut = ArchiveBuilder::deflated("cut.txt", Noise(4000, 3));
  // Half the stream is dropped, so inflation ends early.
  cut.packed.resize(cut.packed.size() / 2);
  add(cut);
  ArchiveBuilder::Entry packedBig = ArchiveBuilder::deflated("packedbig.txt", std::string("p"));
  // The table claims one byte more than the stream holds.
  packedBig.packedSizeOverride = packedBig.packed.size() + 1;
  add(packedBig);
  ArchiveBuilder::Entry noDot = ArchiveBuilder::deflated("nodot", std::string("n"));
  // Claims 7 bytes for one byte of content.
  noDot.realSize = 7;
  add(noDot);
  // The last entry's bytes lie behind the table and are cut off the file.
  const uint32_t tableOffset = dataEnd;
  // An offset 4096 bytes beyond where the table will start.
  const uint32_t outsideOffset = dataEnd + 4096;
  ArchiveBuilder::Entry outside = ArchiveBuilder::deflated("outside.txt", std::string("o"));
  outside.dataOffset = outsideOffset;
  // Added directly rather than through add, so dataEnd still marks the end of the other entries'
  // data.
  builder.add(outside);
  // Places the table right after the data of the seven entries.
  builder.setTableOffset(tableOffset);
  std::vector<uint8_t> image = built(builder);
  image.resize(46 + outsideOffset);

  Sandbox box;
  Sandbox::writeFile(box / "a.dpk", image);
  DpkResult r = runDpk(box.path(), {"verify", (box / "a.dpk").string()});
  EXPECT_EQ(r.status, 1);
  std::vector<std::string> lines = r.errLines();
  std::vector<std::string> named;
  for (const std::string& line : lines) {
    EXPECT_EQ(line.rfind("dpk: ", 0), 0u) << line;
    // Takes the text between "dpk: " and the next colon as the entry name; for example "dpk:
    // cut.txt: ..." gives cut.txt.
    named.push_back(line.substr(5, line.find(':', 5) - 5));
  }
  std::sort(named.begin(), named.end());
  EXPECT_EQ(named, (std::vector<std::string>{"cut.txt", "garbage.txt", "nodot", "outside.txt", "packedbig.txt",
                                             "toolong.txt", "wrongsize.txt"}))
      << r.err;
}

// Each name leads outside the target or breaks its path: parent steps, a root, a drive or an empty
// component. Each must make extract fail with one line containing "refusing" before any file is
// written.
TEST(DpkExtract, RefusesNamesThatLeaveTheDirectory) {
  for (const char* hostile : {"..\\evil.txt", "../evil.txt", "\\evil.txt", "/tmp/evil.txt", "c:\\evil.txt",
                              "a\\..\\..\\evil.txt", "a\\\\evil.txt"}) {
    Sandbox box;
    ArchiveBuilder builder;
    builder.add(ArchiveBuilder::deflated("good.txt", std::string("fine")));
    builder.add(ArchiveBuilder::deflated(hostile, std::string("evil")));
    Sandbox::writeFile(box / "a.dpk", built(builder));
    // The target sits two levels deep, so a single or double parent step would land in box/deep or
    // in box, and both places are checked below.
    fs::create_directories(box / "deep" / "out");
    DpkResult r = runDpk(box.path(), {"extract", (box / "a.dpk").string(), (box / "deep" / "out").string()});
    EXPECT_EQ(r.status, 1) << hostile;
    ASSERT_EQ(r.errLines().size(), 1u) << hostile << ": " << r.err;
    EXPECT_NE(r.err.find("refusing"), std::string::npos) << r.err;
    // Refused before anything was written, inside or out.
    EXPECT_TRUE(fs::is_empty(box / "deep" / "out")) << hostile;
    EXPECT_FALSE(fs::exists(box / "deep" / "evil.txt")) << hostile;
    EXPECT_FALSE(fs::exists(box / "evil.txt")) << hostile;
  }
}

// Two links are planted in the target, one to a directory and one to a file, both leading into
// elsewhere. extract must fail rather than write through either.
TEST(DpkExtract, NeverFollowsALinkOutOfTheDirectory) {
  Sandbox box;
  fs::create_directories(box / "out");
  fs::create_directories(box / "elsewhere");
  // MinGW's C++ library makes no links on Windows; the planted links are a
  // POSIX attack, and reparse points are refused by the same checks there.
  std::error_code linkError;
  fs::create_directory_symlink(box / "elsewhere", box / "out" / "sub", linkError);
  // Skipped where a directory link cannot be made.
  if (linkError) GTEST_SKIP() << "cannot make a symbolic link here: " << linkError.message();
  fs::create_symlink(box / "elsewhere" / "target.txt", box / "out" / "leaf.txt");
  // sub\\x.txt goes through the directory link; leaf.txt writes onto the file link.
  for (const char* name : {"sub\\x.txt", "leaf.txt"}) {
    ArchiveBuilder builder;
    builder.add(ArchiveBuilder::deflated(name, std::string("planted")));
    Sandbox::writeFile(box / "a.dpk", built(builder));
    DpkResult r = runDpk(box.path(), {"extract", (box / "a.dpk").string(), (box / "out").string()});
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_EQ(r.errLines().size(), 1u) << name << ": " << r.err;
    // elsewhere stays empty, so the file link's target was never created either.
    EXPECT_TRUE(fs::is_empty(box / "elsewhere")) << name;
  }
}

// a\\b.txt and a/b.txt name the same output file; extract refuses, and neither is written.
TEST(DpkExtract, RefusesTwoEntriesForOneFile) {
  Sandbox box;
  ArchiveBuilder builder;
  builder.add(ArchiveBuilder::deflated("a\\b.txt", std::string("one")));
  builder.add(ArchiveBuilder::deflated("a/b.txt", std::string("two")));
  Sandbox::writeFile(box / "a.dpk", built(builder));
  DpkResult r = runDpk(box.path(), {"extract", (box / "a.dpk").string(), (box / "out").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.errLines().size(), 1u) << r.err;
  EXPECT_FALSE(fs::exists(box / "out" / "a" / "b.txt"));
}

// Dropping the last 100 bytes of the stream makes inflation fail, and the failed file must not
// remain.
TEST(DpkExtract, ADamagedEntryLeavesNoPartialFile) {
  Sandbox box;
  ArchiveBuilder builder;
  ArchiveBuilder::Entry cut = ArchiveBuilder::deflated("cut.txt", Noise(200000, 5));
  cut.packed.resize(cut.packed.size() - 100);
  builder.add(cut);
  Sandbox::writeFile(box / "a.dpk", built(builder));
  DpkResult r = runDpk(box.path(), {"extract", (box / "a.dpk").string(), (box / "out").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.errLines().size(), 1u) << r.err;
  EXPECT_FALSE(fs::exists(box / "out" / "cut.txt"));
}

}  // namespace
