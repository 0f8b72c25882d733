// dpk end to end: archives made from trees, read back, merged, compacted and
// checked, all through the built binary.

#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "archive/ArchiveKey.h"
#include "package/PackageWriter.h"
#include "tests/support/Sandbox.h"
#include "tests/support/TestData.h"
#include "tests/tools/DpkRunner.h"
#include "tests/tools/TreeFixture.h"

namespace fs = std::filesystem;

namespace {

// Names below hold bytes of a double-byte code page, and one has capitals:
// info and extract show every name as the table stores it.
const std::string kKorean = "\xB0\xA1\xC7\xD1";

// Five files: one with double-byte code page bytes in its name, one with capitals, one .gat for
// the flag rule, one empty, and noise large enough to span many blocks.
FileTree sampleTree() {
  return {
      {"readme.txt", "hello"},          {"data/texture/" + kKorean + ".bmp", Noise(6000, 1)},
      {"data/map.gat", Noise(3000, 2)}, {"data/empty.txt", ""},
      {"data/Upper.TXT", "case"},
  };
}

// Replaces every '/' with the chosen separator, so a tree path matches the stored name:
// data/map.gat with '\\' becomes data\map.gat.
std::string joined(std::string path, char separator) {
  std::replace(path.begin(), path.end(), '/', separator);
  return path;
}

// Each neighbouring pair is compared by ArchiveKey order, not byte order. A name that cannot
// become a key fails the check, and zero or one name passes.
bool inKeyOrder(const std::vector<std::string>& names) {
  for (size_t i = 1; i < names.size(); ++i) {
    ArchiveKey a, b;
    if (!a.setName(std::string_view(names[i - 1])) || !b.setName(std::string_view(names[i]))) {
      return false;
    }
    if (b < a) return false;
  }
  return true;
}

TEST(DpkRoundTrip, CreateInfoVerifyExtractForEveryVersionAndCipher) {
  struct Case {
    // Each Case combines optional command-line values with what info must then report.
    const char* version;  // null: the default
    const char* cipher;   // null: the default
    const char* separator;
    uint32_t expectedVersion;
    int expectedFlags;  // -1: by the name rule (0x04 for .gat, 0x02 otherwise)
  };
  // "512" and "259" are decimal forms of 0x200 and 0x103. Under 0x200, head gives every entry 0x04
  // and mixed gives 0x02. The other versions flag entries by the name rule.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, 0x200, 0}, {"0x200", "none", "/", 0x200, 0},   {"0x200", "head", "\\", 0x200, 0x04},
      {"512", "mixed", "\\", 0x200, 0x02},   {"0x201", "auto", "/", 0x201, -1},  {"0x100", nullptr, "\\", 0x100, -1},
      {"0x101", "auto", "\\", 0x101, -1},    {"0x102", nullptr, "/", 0x102, -1}, {"259", nullptr, "\\", 0x103, -1},
  };
  Sandbox box;
  const FileTree tree = sampleTree();
  writeTree(box / "tree", tree);
  const FileTree& expected = tree;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("version ") + (c.version ? c.version : "default") + " cipher " +
                 (c.cipher ? c.cipher : "default"));
    const fs::path archive = box / "out.dpk";
    std::vector<std::string> args = {"create", archive.string(), (box / "tree").string()};
    if (c.version) args.insert(args.end(), {"--version", c.version});
    if (c.cipher) args.insert(args.end(), {"--cipher", c.cipher});
    if (c.separator) args.insert(args.end(), {"--separator", c.separator});
    DpkResult r = runDpk(box.path(), args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;

    nlohmann::json info = infoJson(box.path(), archive);
    EXPECT_EQ(info["version"], c.expectedVersion);
    EXPECT_EQ(info["entry_count"], expected.size());
    // The table ends the file: its position plus its extent equals the file size.
    EXPECT_EQ(info["table_position"].get<uint64_t>() + info["table_extent"].get<uint64_t>(), fs::file_size(archive));
    // Backslash is the separator when none is given.
    char separator = c.separator ? c.separator[0] : '\\';
    std::vector<std::string> names = entryNames(info);
    EXPECT_TRUE(inKeyOrder(names));
    std::vector<std::string> sortedNames = names;
    // Stored order is key order, which need not be byte order. Both lists are therefore sorted by
    // bytes, so only the set of names is compared here.
    std::sort(sortedNames.begin(), sortedNames.end());
    std::vector<std::string> wanted;
    for (const auto& [name, content] : expected) wanted.push_back(joined(name, separator));
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(sortedNames, wanted);
    for (size_t i = 0; i < names.size(); ++i) {
      const auto& entry = info["entries"][i];
      std::string path = names[i];
      // Turns the separator back into '/', so the name matches a tree path and its expected size
      // can be looked up.
      std::replace(path.begin(), path.end(), separator, '/');
      EXPECT_EQ(entry["real"], expected.at(path).size()) << path;
      int flags = c.expectedFlags;
      // Under the name rule, data/map.gat expects 0x04 and readme.txt expects 0x02.
      if (flags < 0) flags = path.ends_with(".gat") ? 0x04 : 0x02;
      // Version-1 readers report the cipher bit they add, whatever was stored.
      EXPECT_EQ(entry["flags"].get<int>() & 0x06, flags) << path;
    }

    r = runDpk(box.path(), {"verify", archive.string()});
    EXPECT_EQ(r.status, 0) << r.err;

    const fs::path out = box / "extracted";
    // The previous case's output is removed, so leftover files cannot affect the comparison.
    fs::remove_all(out);
    r = runDpk(box.path(), {"extract", archive.string(), out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readTree(out), expected);
  }
}

TEST(DpkRoundTrip, CreateRefusesTreesThatCannotBecomeAnArchive) {
  struct Case {
    const char* what;
    FileTree tree;
  };
  // The long name is 200 + 1 + 50 + 4 = 255 bytes. Each case must fail with status 1 and one error
  // line, and must leave no archive behind.
  const Case cases[] = {
      {"a name without a dot", {{"data/readme", "x"}}},
      {"names equal but for case", {{"a.txt", "1"}, {"A.TXT", "2"}}},
      {"a name over 251 bytes", {{std::string(200, 'd') + "/" + std::string(50, 'f') + ".txt", ""}}},
      {"a backslash inside a file name", {{"a\\b.txt", ""}}},
  };
  for (const Case& c : cases) {
    // A fresh sandbox for each case keeps the trees apart.
    Sandbox box;
    writeTree(box / "tree", c.tree);
    // Windows file systems hold neither two names equal but for case nor a
    // backslash inside a name: the tree cannot be made there.
    if (readTree(box / "tree") != c.tree) {
      std::printf("%s: skipped, this file system cannot hold the tree\n", c.what);
      continue;
    }
    DpkResult r = runDpk(box.path(), {"create", (box / "o.dpk").string(), (box / "tree").string()});
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.errLines().size(), 1u) << c.what << ": " << r.err;
    EXPECT_FALSE(fs::exists(box / "o.dpk")) << c.what;
  }
}

class DpkUpdate : public ::testing::Test {
 protected:
  // Writes the tree to tree-NAME in the sandbox, then creates the archive NAME there with any
  // extra options appended.
  void create(const std::string& name, const FileTree& tree, std::vector<std::string> options = {}) {
    const fs::path dir = box_ / ("tree-" + name);
    writeTree(dir, tree);
    std::vector<std::string> args = {"create", (box_ / name).string(), dir.string()};
    args.insert(args.end(), options.begin(), options.end());
    DpkResult r = runDpk(box_.path(), args);
    ASSERT_EQ(r.status, 0) << r.err;
  }

  FileTree extract(const fs::path& archive) {
    // The output folder is named after the archive and emptied first, so repeated extractions of
    // one archive start clean.
    const fs::path out = box_ / ("x-" + archive.filename().string());
    fs::remove_all(out);
    DpkResult r = runDpk(box_.path(), {"extract", archive.string(), out.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    return readTree(out);
  }

  void expectVerifies(const fs::path& archive) {
    DpkResult r = runDpk(box_.path(), {"verify", archive.string()});
    EXPECT_EQ(r.status, 0) << r.err;
  }

  // Main archive a.txt, b.txt; patch one (mixed cipher) replaces b.txt and
  // adds c.txt; patch two holds B.TXT too (the same name) and adds d.txt.
  void mergeTwoPatches() {
    create("main.dpk", {{"a.txt", Noise(9000, 3)}, {"b.txt", "old b"}});
    create("one.dpp", {{"b.txt", Noise(2000, 4)}, {"c.txt", "see"}}, {"--cipher", "mixed"});
    create("two.dpp", {{"B.TXT", "from two"}, {"d.txt", "dee"}});
    // two.dpp is named first, so one.dpp's enciphered b.txt is the copy taken.
    DpkResult r = runDpk(box_.path(), {"merge", (box_ / "main.dpk").string(), (box_ / "two.dpp").string(),
                                       (box_ / "one.dpp").string(), "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Parsing without exceptions returns a discarded value on bad text, so the assertion shows the
    // output instead of throwing.
    nlohmann::json doc = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_TRUE(doc.is_object()) << r.out;
    // Exactly two keys, wasted and size, and size matches main.dpk on disk after the merge.
    EXPECT_EQ(doc.size(), 2u);
    EXPECT_TRUE(doc["wasted"].is_number_unsigned());
    EXPECT_EQ(doc["size"], fs::file_size(box_ / "main.dpk"));
  }

  // b.txt holds one.dpp's content because one.dpp is named last. c.txt and d.txt come from the
  // patch that adds each one.
  const FileTree kMerged = {{"a.txt", Noise(9000, 3)}, {"b.txt", Noise(2000, 4)}, {"c.txt", "see"}, {"d.txt", "dee"}};

  Sandbox box_;
};

TEST_F(DpkUpdate, MergeTakesEachNameFromTheLastPatchNamed) {
  mergeTwoPatches();
  expectVerifies(box_ / "main.dpk");
  EXPECT_EQ(extract(box_ / "main.dpk"), kMerged);
  // Merged entries are stored deciphered, whatever the patch held.
  nlohmann::json info = infoJson(box_.path(), box_ / "main.dpk");
  for (const auto& entry : info["entries"]) EXPECT_EQ(entry["flags"], 0) << entry;

  // Without --json the merge prints a line starting "wasted ". Merging two.dpp alone then replaces
  // the content under the stored name b.txt with its B.TXT.
  DpkResult r = runDpk(box_.path(), {"merge", (box_ / "main.dpk").string(), (box_ / "two.dpp").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("wasted ", 0), 0u) << r.out;
  EXPECT_EQ(extract(box_ / "main.dpk").at("b.txt"), "from two");
}

TEST_F(DpkUpdate, CompactKeepsEveryFileEntryAndDropsTheGaps) {
  mergeTwoPatches();
  const fs::path main = box_ / "main.dpk";
  const std::vector<uint8_t> mainBefore = Sandbox::readFile(main);
  const fs::path out = box_ / "compact.dpk";
  DpkResult r = runDpk(box_.path(), {"compact", main.string(), out.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // compact must leave its source unchanged, byte for byte.
  EXPECT_EQ(Sandbox::readFile(main), mainBefore);
  expectVerifies(out);
  EXPECT_EQ(extract(out), kMerged);

  nlohmann::json before = infoJson(box_.path(), main);
  nlohmann::json after = infoJson(box_.path(), out);
  EXPECT_EQ(entryNames(after), entryNames(before));
  uint64_t packed = 0;
  // Entries keep their names, order and both sizes. The packed sizes are summed to predict where
  // the table starts.
  for (size_t i = 0; i < after["entries"].size(); ++i) {
    EXPECT_EQ(after["entries"][i]["real"], before["entries"][i]["real"]);
    EXPECT_EQ(after["entries"][i]["packed"], before["entries"][i]["packed"]);
    packed += after["entries"][i]["packed"].get<uint64_t>();
  }
  // Header, entries back to back, table: nothing else.
  EXPECT_EQ(after["table_position"].get<uint64_t>(), 46 + packed);
  const uintmax_t compactSize = fs::file_size(out);
  EXPECT_EQ(compactSize, after["table_position"].get<uint64_t>() + after["table_extent"].get<uint64_t>());

  // A longer file already at OUT is replaced whole, not written over with
  // its old tail left behind the table.
  const fs::path old = box_ / "old.dpk";
  // 1 MiB of 0xEE. An identical result shows that the old file was truncated and that compact
  // writes the same bytes each time.
  Sandbox::writeFile(old, std::vector<uint8_t>(1 << 20, 0xEE));
  r = runDpk(box_.path(), {"compact", main.string(), old.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Sandbox::readFile(old), Sandbox::readFile(out));
}

TEST_F(DpkUpdate, MissingArchiveIsNotCreated) {
  create("one.dpp", {{"c.txt", "see"}});
  // Neither merge nor compact may create a missing archive: each exits 1 with one error line, and
  // neither nope.dpk nor o.dpk appears.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"merge", (box_ / "nope.dpk").string(), (box_ / "one.dpp").string()},
        std::vector<std::string>{"compact", (box_ / "nope.dpk").string(), (box_ / "o.dpk").string()}}) {
    DpkResult r = runDpk(box_.path(), args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.errLines().size(), 1u) << r.err;
  }
  EXPECT_FALSE(fs::exists(box_ / "nope.dpk"));
  EXPECT_FALSE(fs::exists(box_ / "o.dpk"));
}

TEST(DpkPack, WritesTheRecordsOfTheTree) {
  Sandbox box;
  writeTree(box / "tree", {{"sub/f.txt", "abc"}, {"top.txt", ""}});
  const fs::path package = box / "update.pgz";
  DpkResult r = runDpk(box.path(), {"pack", (box / "tree").string(), package.string()});
  ASSERT_EQ(r.status, 0) << r.err;

  gzFile gz = gzopen(package.string().c_str(), "rb");
  ASSERT_NE(gz, nullptr);
  std::vector<uint8_t> stream;
  uint8_t buffer[4096];
  // gzread returns 0 at the end of the stream and a negative value on error, so both stop the
  // loop.
  for (int n; (n = gzread(gz, buffer, sizeof buffer)) > 0;) stream.insert(stream.end(), buffer, buffer + n);
  gzclose(gz);
  // A directory record comes before its file, paths inside the package use backslashes, and End
  // closes the stream. The decompressed bytes must match these records exactly.
  auto wanted = PackageWriter::EncodeRecords({PackageRecord::Directory("sub"), PackageRecord::File("sub\\f.txt", "abc"),
                                              PackageRecord::File("top.txt", ""), PackageRecord::End()});
  ASSERT_TRUE(wanted);
  EXPECT_EQ(stream, *wanted);
}

}  // namespace
