/*
 * Checks PackageWriter's output. EncodeRecords is compared byte for byte with hand-written
 * streams, and WriteTree's gzip output is decompressed and compared with the encoding of the
 * expected records. A failing WriteTree must leave an existing package untouched. As these
 * expected bytes show, a record is a code byte, a length byte counting the name plus its zero
 * terminator, then the name and terminator, and for a file a four-byte little-endian size followed
 * by the content.
 */
#include "package/PackageWriter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "package/GzHandle.h"
#include "tests/support/Sandbox.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Reads a whole gzip file through gzread in 4096-byte chunks. A file that cannot be opened gives
// an empty vector, and a read error ends the loop with what was read so far.
std::vector<uint8_t> gunzipFile(const fs::path& path) {
  GzFilePtr in(gzopen(path.string().c_str(), "rb"));
  std::vector<uint8_t> out;
  if (!in) return out;
  uint8_t buffer[4096];
  int got = 0;
  while ((got = gzread(in.get(), buffer, sizeof buffer)) > 0) out.insert(out.end(), buffer, buffer + got);
  return out;
}

TEST(PackageWriter, EncodesTheRecordLayout) {
  const auto stream = PackageWriter::EncodeRecords(
      {PackageRecord::Directory("s"), PackageRecord::File("s\\f", "abc"), PackageRecord::End()});
  ASSERT_TRUE(stream);
  // 4 bytes for the directory ("d", 2, "s", 0) and 13 for the file (code, length 4, "s\\f" and its
  // zero, size 3 in four bytes, "abc"). The end record named "end" takes 6. The explicit length
  // keeps the embedded zero bytes.
  const std::string expected(
      "d\x02s\0"
      "f\x04s\\f\0\x03\0\0\0abc"
      "e\x04"
      "end\0",
      4 + 13 + 6);
  EXPECT_EQ(*stream, bytes(expected));
}

TEST(PackageWriter, HostileOverridesAreWrittenAsGiven) {
  PackageRecord cut = PackageRecord::File("f", "ab");
  cut.sizeOverride = 0x01020304;
  PackageRecord empty = PackageRecord::End();
  empty.name.clear();
  empty.lengthOverride = 0;
  PackageRecord odd = PackageRecord::Directory("x");
  odd.code = 'q';
  const auto stream = PackageWriter::EncodeRecords({cut, empty, odd});
  ASSERT_TRUE(stream);
  // The size override 0x01020304 appears as 04 03 02 01 while only "ab" follows. The emptied end
  // record keeps its terminator after a length of 0, and the code 'q' is written unchanged: 10 + 3
  // + 4 bytes.
  const std::string expected(
      "f\x02"
      "f\0\x04\x03\x02\x01"
      "ab"
      "e\x00\0"
      "q\x02x\0",
      10 + 3 + 4);
  EXPECT_EQ(*stream, bytes(expected));
}

TEST(PackageWriter, NamesMustFitTheLengthByte) {
  // 254 characters plus the terminator give a length of 255, the most one byte holds; 255
  // characters would need 256 and are refused.
  EXPECT_TRUE(PackageWriter::EncodeRecords({PackageRecord::File(std::string(254, 'n'), "")}));
  EXPECT_FALSE(PackageWriter::EncodeRecords({PackageRecord::File(std::string(255, 'n'), "")}));
}

TEST(PackageWriter, TreeGivesDirectoriesBeforeTheirContentsInNameOrder) {
  Sandbox box;
  fs::create_directories(box / "root/b/inner");
  fs::create_directories(box / "root/a");
  Sandbox::writeFile(box / "root/b/inner/x", std::string("xy"));
  Sandbox::writeFile(box / "root/b/f", std::string(""));
  Sandbox::writeFile(box / "root/top", std::string("t"));

  for (const char separator : {'\\', '/'}) {
    SCOPED_TRACE(separator);
    const std::string sep(1, separator);
    ASSERT_TRUE(PackageWriter::WriteTree(box / "root", box / "p.pgz", separator));
    // Within each directory entries come in name order, each directory record before anything
    // inside it, and one end record closes the stream; "f" sorts before "inner".
    const auto expected = PackageWriter::EncodeRecords({
        PackageRecord::Directory("a"),
        PackageRecord::Directory("b"),
        PackageRecord::File("b" + sep + "f", ""),
        PackageRecord::Directory("b" + sep + "inner"),
        PackageRecord::File("b" + sep + "inner" + sep + "x", "xy"),
        PackageRecord::File("top", "t"),
        PackageRecord::End(),
    });
    EXPECT_EQ(gunzipFile(box / "p.pgz"), *expected);
  }
}

TEST(PackageWriter, TreeFailureLeavesThePackageAsItWas) {
  Sandbox box;
  fs::create_directories(box / "root");
  Sandbox::writeFile(box / "root/a", std::string("a"));
  std::error_code linkError;
  fs::create_symlink("/etc/passwd", box / "root/link", linkError);
  if (linkError) GTEST_SKIP() << "cannot make a symbolic link here: " << linkError.message();
  Sandbox::writeFile(box / "p.pgz", std::string("old"));

  // A link inside the tree makes WriteTree fail, and so does a missing root; either way p.pgz
  // keeps its old bytes.
  EXPECT_FALSE(PackageWriter::WriteTree(box / "root", box / "p.pgz"));
  EXPECT_EQ(Sandbox::readFile(box / "p.pgz"), bytes("old"));
  EXPECT_FALSE(PackageWriter::WriteTree(box / "missing", box / "p.pgz"));
  EXPECT_EQ(Sandbox::readFile(box / "p.pgz"), bytes("old"));
  // Only p.pgz and the tree remain: no temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(box.path()), fs::directory_iterator()), 2);

  fs::remove(box / "root/link");
  fs::create_directories(box / ("root/" + std::string(200, 'd')));
  Sandbox::writeFile(box / "root" / std::string(200, 'd') / std::string(60, 'f'), std::string());
  // 200 + 1 separator + 60 = 261 bytes, more than the 254 a record name may hold.
  EXPECT_FALSE(PackageWriter::WriteTree(box / "root", box / "p.pgz"));  // name of 261 bytes
  EXPECT_EQ(Sandbox::readFile(box / "p.pgz"), bytes("old"));
}

}  // namespace
