// dpk diff: the patch it makes turns OLD into NEW when merged, whatever the
// versions and ciphers of the two, and carries nothing that did not change.

#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "archive/ArchiveBuilder.h"
#include "tests/support/Sandbox.h"
#include "tests/support/TestData.h"
#include "tests/tools/DpkRunner.h"
#include "tests/tools/TreeFixture.h"

namespace fs = std::filesystem;

namespace {

// One way of writing an archive: the value given to --version and, when cipher is set, the value
// given to --cipher.
struct Layout {
  const char* version;
  const char* cipher;  // null: the version's default
};

// Every accepted table version, and every cipher a version-2 archive can use.
const Layout kLayouts[] = {
    {"0x200", "none"},  {"0x200", "head"},  {"0x201", "mixed"}, {"0x200", "auto"},
    {"0x100", nullptr}, {"0x101", nullptr}, {"0x102", nullptr}, {"0x103", nullptr},
};

// Labels a layout for SCOPED_TRACE; for example {"0x100", nullptr} gives "0x100/default".
std::string describe(const Layout& layout) {
  return std::string(layout.version) + "/" + (layout.cipher ? layout.cipher : "default");
}

const FileTree kOld = {
    {"same.txt", "unchanged text"},   {"map/field.gat", Noise(4000, 11)},
    {"changed.bmp", Noise(3000, 12)}, {"gone.txt", "only in the old archive"},
    {"Grown.TXT", "short"},
};

// NEW tree. Against kOld, diff is expected to carry changed.bmp, grown.txt and added/new.str, and
// to count the first two entries as unchanged.
const FileTree kNew = {
    {"same.txt", "unchanged text"},    {"map/field.gat", Noise(4000, 11)},
    {"changed.bmp", Noise(3000, 13)},  {"grown.txt", "short, and then longer"},  // the same key as Grown.TXT
    {"added/new.str", Noise(500, 14)},
};

// Runs the dpk binary inside a per-test Sandbox. Every helper writes under box_, so calls whose
// results must coexist need different names.
class DpkDiff : public ::testing::Test {
 protected:
  // Writes tree to box_/tree-<name>, removing any earlier copy first so stale files cannot end up
  // in the archive, then packs it with `dpk create` into box_/<name>. A failed create is only an
  // EXPECT failure, so the path is returned either way.
  fs::path create(const std::string& name, const FileTree& tree, const Layout& layout) {
    const fs::path dir = box_ / ("tree-" + name);
    fs::remove_all(dir);
    writeTree(dir, tree);
    fs::path archive = box_ / name;
    std::vector<std::string> args = {"create", archive.string(), dir.string(), "--version", layout.version};
    // A null cipher passes no --cipher flag, which leaves the choice to dpk.
    if (layout.cipher) args.insert(args.end(), {"--cipher", layout.cipher});
    DpkResult r = runDpk(box_.path(), args);
    EXPECT_EQ(r.status, 0) << r.err;
    return archive;
  }

  // Unpacks into box_/x-<archive filename>, cleared first, and reads the result back as a
  // FileTree. Two archives with the same file name share one output directory.
  FileTree extract(const fs::path& archive) {
    const fs::path out = box_ / ("x-" + archive.filename().string());
    fs::remove_all(out);
    DpkResult r = runDpk(box_.path(), {"extract", archive.string(), out.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    return readTree(out);
  }

  // Runs `dpk diff ... --json` and parses stdout with exceptions off. Unparsable output gives a
  // value that fails the caller's is_object() check. When result is given, it receives the whole
  // run so stderr can be checked.
  nlohmann::json diff(const fs::path& oldArchive, const fs::path& newArchive, const fs::path& out,
                      DpkResult* result = nullptr) {
    DpkResult r = runDpk(box_.path(), {"diff", oldArchive.string(), newArchive.string(), out.string(), "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    if (result) *result = r;
    return nlohmann::json::parse(r.out, nullptr, false);
  }

  // Merges `patch` into a copy of `oldArchive` and returns the copy.
  fs::path mergedCopy(const fs::path& oldArchive, const fs::path& patch) {
    fs::path copy = box_ / "merged.dpk";
    // Removed first: MinGW's copy_file does not overwrite on Windows.
    fs::remove(copy);
    fs::copy_file(oldArchive, copy);
    // The merge writes only into the copy, so oldArchive stays intact for the next newLayout of
    // the loop.
    DpkResult r = runDpk(box_.path(), {"merge", copy.string(), patch.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    return copy;
  }

  // Scratch directory shared by every helper of one test.
  Sandbox box_;
};

// Collects a JSON array of strings and sorts it, so the comparisons don't depend on the order in
// which diff lists entries.
std::vector<std::string> sorted(const nlohmann::json& names) {
  std::vector<std::string> out;
  for (const auto& name : names) out.push_back(name.get<std::string>());
  std::sort(out.begin(), out.end());
  return out;
}

// Crosses all 8 layouts with all 8, for 64 diffs. Each old archive is built once, under a name
// made distinct by index. new.dpk and out.dpp are rebuilt and overwritten on each inner pass.
TEST_F(DpkDiff, MergedPatchTurnsOldIntoNewForEveryPairOfLayouts) {
  int index = 0;
  for (const Layout& oldLayout : kLayouts) {
    const fs::path oldArchive = create("old-" + std::to_string(index++) + ".dpk", kOld, oldLayout);
    for (const Layout& newLayout : kLayouts) {
      SCOPED_TRACE("old " + describe(oldLayout) + ", new " + describe(newLayout));
      const fs::path newArchive = create("new.dpk", kNew, newLayout);
      const fs::path patch = box_ / "out.dpp";
      DpkResult r;
      nlohmann::json doc = diff(oldArchive, newArchive, patch, &r);
      // ASSERT ends this run on unparsable output, since the checks below index doc as an object.
      ASSERT_TRUE(doc.is_object()) << r.out;
      // Only what changed travels; the same bytes under another cipher or
      // table version are the same content.
      EXPECT_EQ(sorted(doc["carried"]), (std::vector<std::string>{"added\\new.str", "changed.bmp", "grown.txt"}));
      // same.txt and map/field.gat are the two unchanged entries. Grown.TXT shares a key with
      // grown.txt, so grown.txt is carried as changed and Grown.TXT is not reported as removable.
      EXPECT_EQ(doc["unchanged"], 2);
      // gone.txt exists only in OLD and a patch cannot delete it, so diff lists it here and also
      // prints one stderr line for it.
      EXPECT_EQ(sorted(doc["not_removable"]), std::vector<std::string>{"gone.txt"});
      EXPECT_EQ(r.errLines(), std::vector<std::string>{"dpk: not removable: gone.txt"});

      // The patch itself is plain and whole.
      nlohmann::json info = infoJson(box_.path(), patch);
      // Whatever the layouts of the two inputs, the patch is written with table version 0x200.
      EXPECT_EQ(info["version"], 0x200);
      // Each patch entry must have both bits of mask 0x06 clear.
      for (const auto& entry : info["entries"]) EXPECT_EQ(entry["flags"].get<int>() & 0x06, 0);
      // verify must accept the patch with exit status 0.
      EXPECT_EQ(runDpk(box_.path(), {"verify", patch.string()}).status, 0);

      // The expectation is NEW as dpk extracts it, plus gone.txt, which the merge leaves in place.
      FileTree expected = extract(newArchive);
      expected["gone.txt"] = kOld.at("gone.txt");  // stays: a patch cannot delete
      EXPECT_EQ(extract(mergedCopy(oldArchive, patch)), expected);
    }
  }
}

// Both archives are built by hand from streams made directly with zlib, not through `dpk create`.
TEST_F(DpkDiff, SameContentPackedAnotherWayIsNotCarried) {
  // NEW holds the same bytes as OLD, but deflated at another level, so the
  // streams differ; one entry differs in content but not in size.
  std::string text(20000, 'a');
  // Every seventh byte varies, so the text is not a single run; for example index 7 gets 'a' + 7 =
  // 'h'.
  for (size_t i = 0; i < text.size(); i += 7) text[i] = static_cast<char>('a' + i % 26);
  // Deflates content with compress2 at the given level, where 0 stores and 9 compresses most. The
  // buffer is sized by compressBound, then cut to the length compress2 reports.
  auto packedAt = [](const std::string& content, int level) {
    uLongf length = compressBound(content.size());
    std::vector<uint8_t> out(length);
    EXPECT_EQ(compress2(out.data(), &length, reinterpret_cast<const Bytef*>(content.data()), content.size(), level),
              Z_OK);
    out.resize(length);
    return out;
  };
  auto image = [&](const std::vector<ArchiveBuilder::Entry>& entries) {
    ArchiveBuilder builder;
    for (const auto& entry : entries) builder.add(entry);
    std::vector<uint8_t> out;
    EXPECT_TRUE(builder.build(out));
    return out;
  };
  // Makes an entry from an already packed stream and the unpacked size it declares.
  auto entry = [](const std::string& name, std::vector<uint8_t> packed, uint32_t realSize) {
    ArchiveBuilder::Entry e;
    e.name = name;
    e.packed = std::move(packed);
    e.realSize = realSize;
    return e;
  };
  std::string sameSize = text;
  // Only the last byte changes, so sameSize keeps text's length of 20000 but has other content.
  sameSize[19999] = 'z';
  ArchiveBuilder::Entry oldA = entry("a.txt", packedAt(text, 9), static_cast<uint32_t>(text.size()));
  // Levels 0 and 9 give different streams for identical content, so a diff that compared packed
  // bytes would carry a.txt.
  ArchiveBuilder::Entry newA = entry("a.txt", packedAt(text, 0), static_cast<uint32_t>(text.size()));
  ArchiveBuilder::Entry oldB = entry("b.txt", packedAt(text, 9), static_cast<uint32_t>(text.size()));
  // b.txt declares the same real size in both archives, so only the inflated content tells its
  // versions apart.
  ArchiveBuilder::Entry newB = entry("b.txt", packedAt(sameSize, 9), static_cast<uint32_t>(text.size()));
  // Checks the premise: if both levels gave identical streams, this test would prove nothing.
  ASSERT_NE(oldA.packed, newA.packed);
  Sandbox::writeFile(box_ / "old.dpk", image({oldA, oldB}));
  Sandbox::writeFile(box_ / "new.dpk", image({newA, newB}));

  nlohmann::json doc = diff(box_ / "old.dpk", box_ / "new.dpk", box_ / "out.dpp");
  // Once inflated, only b.txt differs. a.txt is the one unchanged entry, and nothing is left
  // unremovable.
  EXPECT_EQ(sorted(doc["carried"]), std::vector<std::string>{"b.txt"});
  EXPECT_EQ(doc["unchanged"], 1);
  EXPECT_TRUE(doc["not_removable"].empty());
}

// One path given as both OLD and NEW is refused with status 2. A byte copy under another name is
// accepted and yields an empty patch.
TEST_F(DpkDiff, IdenticalArchivesGiveAnEmptyPatchAndTheTextSummary) {
  const fs::path a = create("a.dpk", kOld, kLayouts[0]);
  DpkResult r = runDpk(box_.path(), {"diff", a.string(), a.string(), (box_ / "out.dpp").string()});
  EXPECT_EQ(r.status, 2) << "the same file twice";
  fs::copy_file(a, box_ / "copy.dpk");
  r = runDpk(box_.path(), {"diff", a.string(), (box_ / "copy.dpk").string(), (box_ / "out.dpp").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err.empty()) << r.err;
  // Without --json, diff prints a text summary; "5 unchanged" counts every entry of kOld.
  EXPECT_NE(r.out.find("0 entries carried, 5 unchanged, 0 not removable"), std::string::npos) << r.out;
  // The patch file is still written, with no entries.
  EXPECT_EQ(infoJson(box_.path(), box_ / "out.dpp")["entry_count"], 0);
}

// Names travel and show as the tables store them: letter case kept in the
// patch and in the JSON (one character per byte), converted from the code
// page on stderr, as info shows them.
TEST_F(DpkDiff, NamesAreCarriedAndShownAsStored) {
  // Builds an archive of deflated entries whose names are raw table bytes, without going through
  // the file system.
  auto image = [](const std::vector<std::pair<std::string, std::string>>& entries) {
    ArchiveBuilder builder;
    for (const auto& [name, content] : entries) builder.add(ArchiveBuilder::deflated(name, content));
    std::vector<uint8_t> out;
    EXPECT_TRUE(builder.build(out));
    return out;
  };
  // "가한" in CP949, and a byte that starts no CP949 character.
  Sandbox::writeFile(box_ / "old.dpk", image({{"data\\hero.spr", "old"}, {"Old\\\xB0\xA1\xC7\xD1.txt", "gone"}}));
  // The first NEW name is OLD's data\\hero.spr in another letter case. It is therefore carried as
  // changed, and the old name is not reported as removable.
  Sandbox::writeFile(box_ / "new.dpk", image({{"Data\\Hero.SPR", "new"}, {"New\\bad\xFF.txt", "added"}}));

  DpkResult r;
  nlohmann::json doc = diff(box_ / "old.dpk", box_ / "new.dpk", box_ / "out.dpp", &r);
  // JSON names map each stored byte to one character, so every byte of 0x80 or above becomes a
  // two-byte sequence.
  EXPECT_EQ(sorted(doc["carried"]), (std::vector<std::string>{"Data\\Hero.SPR", "New\\bad\xC3\xBF.txt"}));
  EXPECT_EQ(sorted(doc["not_removable"]), (std::vector<std::string>{"Old\\\xC2\xB0\xC2\xA1\xC3\x87\xC3\x91.txt"}));
  // stderr converts the name from the code page, while the not_removable JSON above keeps the
  // per-byte form.
  EXPECT_EQ(r.errLines(), std::vector<std::string>{"dpk: not removable: Old\\\xEA\xB0\x80\xED\x95\x9C.txt"});
  // Inside the patch the names are the exact bytes from NEW, 0xFF included.
  std::vector<std::string> inPatch = entryNames(infoJson(box_.path(), box_ / "out.dpp"));
  std::sort(inPatch.begin(), inPatch.end());
  EXPECT_EQ(inPatch, (std::vector<std::string>{"Data\\Hero.SPR", "New\\bad\xFF.txt"}));

  // With ISO-8859-1 each byte is one character, so stderr shows the same form the JSON gave.
  r = runDpk(box_.path(), {"diff", (box_ / "old.dpk").string(), (box_ / "new.dpk").string(),
                           (box_ / "latin.dpp").string(), "--codepage", "ISO-8859-1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.errLines(), std::vector<std::string>{"dpk: not removable: Old\\\xC2\xB0\xC2\xA1\xC3\x87\xC3\x91.txt"});
  // An unknown code page is a usage error: status 2, and no patch file is written.
  r = runDpk(box_.path(), {"diff", (box_ / "old.dpk").string(), (box_ / "new.dpk").string(),
                           (box_ / "none.dpp").string(), "--codepage", "NO-SUCH-PAGE"});
  EXPECT_EQ(r.status, 2);
  EXPECT_FALSE(std::filesystem::exists(box_ / "none.dpp"));
}

// Three failures: a damaged NEW entry, a damaged OLD entry and a missing OLD archive.
TEST_F(DpkDiff, DamagedInputsAreReported) {
  const fs::path good = create("good.dpk", kOld, kLayouts[0]);
  // A NEW entry whose stream does not inflate is refused: the patch would
  // carry the damage into every archive. OLD's damaged copy is replaced.
  std::vector<uint8_t> garbage = {0x78, 0x9c, 0xff, 0xff, 0xff};
  // same.txt with a stream that does not inflate. realSize 14 is the length of "unchanged text".
  ArchiveBuilder::Entry broken;
  broken.name = "same.txt";
  broken.packed = garbage;
  broken.realSize = 14;
  ArchiveBuilder builder;
  builder.add(broken);
  std::vector<uint8_t> damaged;
  ASSERT_TRUE(builder.build(damaged));
  Sandbox::writeFile(box_ / "damaged.dpk", damaged);

  DpkResult r =
      runDpk(box_.path(), {"diff", good.string(), (box_ / "damaged.dpk").string(), (box_ / "out.dpp").string()});
  // Damage in NEW is fatal: status 1, the entry named on stderr, and no patch left behind.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("same.txt"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(box_ / "out.dpp"));

  // Damage in OLD is tolerated: the entry is listed under unreadable_in_old.
  nlohmann::json doc = diff(box_ / "damaged.dpk", good, box_ / "out.dpp");
  EXPECT_EQ(sorted(doc["unreadable_in_old"]), std::vector<std::string>{"same.txt"});
  // damaged.dpk holds only the unreadable same.txt, so all five entries of good are carried.
  EXPECT_EQ(sorted(doc["carried"]).size(), 5u);

  // A missing OLD archive fails with status 1, and no patch is written.
  r = runDpk(box_.path(), {"diff", (box_ / "missing.dpk").string(), good.string(), (box_ / "out2.dpp").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fs::exists(box_ / "out2.dpp"));
}

}  // namespace
