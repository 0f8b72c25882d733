/*
 * Checks the four-byte patch level file and the archive patch naming rule. ReadLocalStateFile
 * takes the first four bytes as a little-endian 32-bit level and yields 0 for a shorter, empty,
 * missing or unnamed file. WriteLocalStateFile replaces the file whole with exactly four bytes,
 * fails on an empty path, a missing directory or a directory in the way, and leaves no second
 * entry behind. IsArchivePatchName accepts only names whose text after the first dot is exactly
 * "dpp", case-sensitively.
 */
#include "session/LocalStateFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "session/PatchFileKind.h"
#include "tests/support/Sandbox.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(LocalStateFile, ReadsTheFirstFourBytesLittleEndian) {
  Sandbox box;
  // Little-endian: bytes 78 56 34 12 read as 0x12345678. Fewer than four bytes give level 0 rather
  // than a partial value.
  const std::pair<Bytes, uint32_t> cases[] = {
      {{0x05, 0x00, 0x00, 0x00}, 5},
      {{0x78, 0x56, 0x34, 0x12}, 0x12345678},
      {{0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFF},
      {{0x09, 0x00, 0x00, 0x00, 0xAA, 0xBB}, 9},  // trailing bytes ignored
      {{0x05, 0x00, 0x00}, 0},                    // too short: no level
      {{}, 0},
  };
  for (const auto& [bytes, level] : cases) {
    // The same path is overwritten on each iteration, so every case reads only its own bytes.
    Sandbox::writeFile(box / "dpatch.inf", bytes);
    EXPECT_EQ(ReadLocalStateFile((box / "dpatch.inf").string()), level) << bytes.size() << " bytes";
  }
  EXPECT_EQ(ReadLocalStateFile((box / "missing.inf").string()), 0u);
  EXPECT_EQ(ReadLocalStateFile(""), 0u);  // the service without a state file
}

TEST(LocalStateFile, WriteReplacesTheFileWithExactlyFourBytes) {
  Sandbox box;
  std::string path = (box / "dpatch.inf").string();
  ASSERT_TRUE(WriteLocalStateFile(path, 9));
  EXPECT_EQ(Sandbox::readFile(path), (Bytes{0x09, 0x00, 0x00, 0x00}));

  // Eight old bytes are replaced by four, which shows that the write does not just overwrite the
  // first bytes in place: 0x01020304 is stored as 04 03 02 01.
  Sandbox::writeFile(path, Bytes{1, 2, 3, 4, 5, 6, 7, 8});
  ASSERT_TRUE(WriteLocalStateFile(path, 0x01020304));
  EXPECT_EQ(Sandbox::readFile(path), (Bytes{0x04, 0x03, 0x02, 0x01}));

  // Nothing but the state file is left behind.
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(box.path())) ++files;
  // One entry, the state file itself: no temporary beside it.
  EXPECT_EQ(files, 1u);
}

TEST(LocalStateFile, FailedWriteLeavesTheOldLevel) {
  Sandbox box;
  EXPECT_FALSE(WriteLocalStateFile("", 3));
  EXPECT_FALSE(WriteLocalStateFile((box / "no-such-dir" / "dpatch.inf").string(), 3));

  // A directory where the file should be: the rename cannot replace it.
  std::filesystem::create_directory(box / "dpatch.inf");
  EXPECT_FALSE(WriteLocalStateFile((box / "dpatch.inf").string(), 3));
  // The failed write leaves the directory standing where the file was meant to go.
  EXPECT_TRUE(std::filesystem::is_directory(box / "dpatch.inf"));
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(box.path())) ++entries;
  EXPECT_EQ(entries, 1u);  // no temporary file left behind
}

TEST(PatchFileKind, OnlyDppAfterTheFirstDotIsAnArchivePatch) {
  // The first dot decides the case. "a.b.dpp" has "b.dpp" after it and is refused, ".dpp" has
  // "dpp" and is accepted, and "a.DPP" fails on case.
  const std::pair<const char*, bool> cases[] = {
      {"a.dpp", true},      {"patch_0042.dpp", true}, {"a.b.dpp", false}, {"a.DPP", false},
      {"a.dpp.bak", false}, {"x.tar.dpp", false},     {"a.pgz", false},   {"dpp", false},
      {".dpp", true},       {"a.dppx", false},        {"", false},        {"a.", false},
  };
  for (const auto& [name, archive] : cases) EXPECT_EQ(IsArchivePatchName(name), archive) << name;
}

}  // namespace
