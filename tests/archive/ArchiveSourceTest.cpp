/*
 * Tests the two archive byte sources. The memory source is checked for range-checked reads with
 * 32-bit wrap, append limits, growing and reserved buffers, and in-place appends from its spare
 * room. The file source is checked for reads and writes, open-mode locking with a reported refusal
 * cause, and keeping its state on failed opens and writes. File tests run in a Sandbox directory,
 * and FaultInjectingFileIo supplies failing writes and syncs.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "archive/FileArchiveSource.h"
#include "archive/MemoryArchiveSource.h"
#include "tests/support/FaultInjectingFileIo.h"
#include "tests/support/Sandbox.h"

namespace {

TEST(MemoryArchiveSource, ReadsOnlyRangesInsideTheBuffer) {
  MemoryArchiveSource source;
  // On an empty source a zero-length read at offset 0 succeeds, while any byte past the end does
  // not.
  EXPECT_NE(source.read(0, 0), nullptr);
  EXPECT_EQ(source.read(0, 1), nullptr);
  ASSERT_TRUE(source.append("abcd", 4));
  ASSERT_TRUE(source.append("ef", 2));
  ASSERT_TRUE(source.append(nullptr, 0));
  EXPECT_EQ(source.size(), 6u);
  struct Case {
    uint32_t offset, length;
    bool ok;
  };
  // A range is accepted only when offset + length stays within size() without wrapping in 32 bits.
  // A length of 0 is accepted at offset 6, the end, but not at 7.
  for (const auto& [offset, length, ok] : std::vector<Case>{{0, 6, true},
                                                            {2, 4, true},
                                                            {6, 0, true},
                                                            {2, 5, false},
                                                            {7, 0, false},
                                                            {1, 0xFFFFFFFFu, false},     // wraps to 0
                                                            {0xFFFFFFFFu, 2, false}}) {  // wraps to 1
    const uint8_t* p = source.read(offset, length);
    EXPECT_EQ(p != nullptr, ok) << offset << "+" << length;
    if (p != nullptr && length > 0) {
      EXPECT_EQ(std::memcmp(p, std::string("abcdef").data() + offset, length), 0);
    }
  }
}

TEST(MemoryArchiveSource, AppendRefusesToPassFourGiB) {
  MemoryArchiveSource source;
  ASSERT_TRUE(source.append("x", 1));
  // Checked before anything is copied or allocated.
  EXPECT_FALSE(source.append("y", 0xFFFFFFFFu));
  EXPECT_EQ(source.size(), 1u);
}

// Appends land byte for byte whatever their length and wherever they start
// in the buffer: in a small buffer that grows as it fills, and in a large
// reserved one, which streams pieces past the caches with a head and a tail
// copied apart from the aligned middle. Within the reserved room the buffer
// never moves; clear keeps the room. Appends published only at the end land
// the same.
TEST(MemoryArchiveSource, AppendsKeepEveryByteInSmallGrowingAndLargeReservedBuffers) {
  // The piece lengths sit on both sides of 16 and 64 and up to 70001, so each copy path gets
  // lengths that are and are not multiples.
  const std::vector<size_t> pieces = {1, 15, 16, 17, 63, 64, 65, 127, 4096, 4099, 70001};
  std::vector<uint8_t> data(80000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + i / 7);
  for (const bool publishEach : {true, false})
    for (size_t reserved : {size_t{0}, MemoryArchiveSource::kStreamingCapacity}) {
      SCOPED_TRACE(publishEach ? "each append published" : "published at the end");
      MemoryArchiveSource source;
      source.reserve(reserved);
      const uint8_t* start = source.bytes().data();
      std::vector<uint8_t> expected;
      size_t at = 0;
      for (int round = 0; round < 3; ++round) {
        for (size_t piece : pieces) {
          // Starting at at % 1000 varies the alignment of the source. Three rounds of 78564 bytes
          // each append 235692 bytes, which must fit the reserved room without the buffer moving.
          ASSERT_TRUE(publishEach ? source.append(data.data() + at % 1000, piece)
                                  : source.appendUnpublished(data.data() + at % 1000, piece));
          expected.insert(expected.end(), data.begin() + static_cast<ptrdiff_t>(at % 1000),
                          data.begin() + static_cast<ptrdiff_t>(at % 1000 + piece));
          at += piece;
        }
      }
      // With appendUnpublished the bytes count toward size() only after publish.
      if (!publishEach) source.publish();
      ASSERT_EQ(source.size(), expected.size()) << reserved;
      const uint8_t* all = source.read(0, source.size());
      ASSERT_NE(all, nullptr);
      EXPECT_EQ(std::memcmp(all, expected.data(), expected.size()), 0) << reserved;
      if (reserved > 0) {
        // The buffer's address must stay the same after filling the reserved room and after clear
        // followed by a new append.
        EXPECT_EQ(source.bytes().data(), start);
        source.clear();
        EXPECT_EQ(source.size(), 0u);
        ASSERT_TRUE(source.append("again", 5));
        EXPECT_EQ(source.bytes().data(), start);
        EXPECT_EQ(std::memcmp(source.read(0, 5), "again", 5), 0);
      }
    }
}

// A writer may fill the reserved room itself and then append from there: the
// bytes stay where they lie and nothing moves. Bytes from anywhere else are
// copied as always, also when they happen to equal the room's contents.
TEST(MemoryArchiveSource, BytesWrittenIntoTheSpareRoomAreKeptWhereTheyLie) {
  MemoryArchiveSource source;
  source.reserve(100);
  const uint8_t* start = source.bytes().data();
  std::span<uint8_t> room = source.spare();
  ASSERT_EQ(room.size(), 100u);
  ASSERT_EQ(room.data(), start);
  std::memcpy(room.data(), "abcdef", 6);
  // Appending from the start of the spare room takes the bytes already there without copying and
  // advances the spare room by four.
  ASSERT_TRUE(source.append(room.data(), 4));
  EXPECT_EQ(source.size(), 4u);
  EXPECT_EQ(source.spare().data(), start + 4);
  EXPECT_EQ(source.spare().size(), 96u);
  // The two bytes written but not appended are the next ones in place.
  ASSERT_TRUE(source.append(source.spare().data(), 2));
  const std::string copied = "gh";
  // "gh" comes from outside the room, so it is copied and lands after the six bytes already in
  // place.
  ASSERT_TRUE(source.append(copied.data(), copied.size()));
  EXPECT_EQ(source.bytes().data(), start);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(source.read(0, 8)), 8), "abcdefgh");
}

TEST(FileArchiveSource, ReadsUpToTheEndAndNotPast) {
  Sandbox box;
  Sandbox::writeFile(box / "f", std::string("0123456789"));
  FileArchiveSource file;
  ASSERT_TRUE(file.openForRead((box / "f").string()));
  EXPECT_EQ(file.size(), 10u);
  const uint8_t* p = file.read(4, 6);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), 6), "456789");
  // Seven bytes from 4 would reach past the 10-byte file, and 0xFFFFFFF0 + 0x20 wraps in 32 bits,
  // so both reads are refused.
  EXPECT_EQ(file.read(4, 7), nullptr);
  EXPECT_EQ(file.read(0xFFFFFFF0u, 0x20), nullptr);
  EXPECT_NE(file.read(10, 0), nullptr);
  EXPECT_FALSE(file.write(0, "x", 1)) << "opened for reading";
}

TEST(FileArchiveSource, UpdateCreatesWithoutTruncatingAndGrowsOnlyByWrites) {
  Sandbox box;
  const std::string path = (box / "a.dpk").string();
  {
    FileArchiveSource file;
    ASSERT_TRUE(file.openForUpdate(path));
    EXPECT_EQ(file.size(), 0u);
    EXPECT_EQ(file.read(0, 46), nullptr);
    ASSERT_TRUE(file.write(0, "0123456789", 10));
    EXPECT_EQ(file.size(), 10u);
    // Writing at 12 past the end of 10 bytes grows the file to 14 and leaves bytes 10 and 11 zero,
    // as the final content shows.
    ASSERT_TRUE(file.write(12, "ab", 2));
    EXPECT_EQ(file.size(), 14u);
    ASSERT_TRUE(file.write(2, "xy", 2));
    EXPECT_EQ(file.size(), 14u);
    // An offset of 0xFFFFFFFF plus two bytes would pass 32 bits, so the write is refused.
    EXPECT_FALSE(file.write(0xFFFFFFFFu, "ab", 2));
    ASSERT_TRUE(file.sync());
  }
  FileArchiveSource again;
  // Opening for update again keeps the 14 bytes, so the open creates the file only if missing and
  // never truncates it.
  ASSERT_TRUE(again.openForUpdate(path));
  EXPECT_EQ(again.size(), 14u);
  ASSERT_TRUE(again.write(0, "Z", 1));
  again.close();
  EXPECT_EQ(Sandbox::readFile(path),
            (std::vector<uint8_t>{'Z', '1', 'x', 'y', '4', '5', '6', '7', '8', '9', 0, 0, 'a', 'b'}));
}

TEST(FileArchiveSource, SecondOpenerIsRefusedWhileTheFileIsHeld) {
  Sandbox box;
  const std::string path = (box / "a.dpk").string();
  FileArchiveSource first, second;
  ASSERT_TRUE(first.openForUpdate(path));
  // While first holds the file for update, a second opener is refused in either mode and stays
  // closed.
  EXPECT_FALSE(second.openForUpdate(path));
  EXPECT_FALSE(second.openForRead(path));
  EXPECT_FALSE(second.isOpen());
  first.close();
  EXPECT_TRUE(second.openForRead(path));
}

// Readers share the file; an updater has it alone. A refused opener learns
// what the holder is doing.
TEST(FileArchiveSource, ReadersShareTheFileAndARefusalNamesTheHolder) {
  using Failure = FileArchiveSource::OpenFailure;
  Sandbox box;
  const std::string path = (box / "a.dpk").string();
  Sandbox::writeFile(box / "a.dpk", std::string("abc"));
  {
    FileArchiveSource reader1, reader2, updater;
    ASSERT_TRUE(reader1.openForRead(path));
    EXPECT_TRUE(reader2.openForRead(path));
    // Two readers may hold the file together, but an updater is refused and told that readers hold
    // it.
    EXPECT_FALSE(updater.openForUpdate(path));
    EXPECT_EQ(updater.openFailure(), Failure::kHeldForReading);
  }
  {
    FileArchiveSource updater, reader, second;
    ASSERT_TRUE(updater.openForUpdate(path));
    EXPECT_FALSE(reader.openForRead(path));
    EXPECT_EQ(reader.openFailure(), Failure::kHeldForUpdate);
    EXPECT_FALSE(second.openForUpdate(path));
    EXPECT_EQ(second.openFailure(), Failure::kHeldForUpdate);
  }
  FileArchiveSource missing;
  EXPECT_FALSE(missing.openForRead((box / "missing").string()));
  EXPECT_EQ(missing.openFailure(), Failure::kOpen);
  // A missing file is a plain open failure, and openError keeps the system error number.
  EXPECT_EQ(missing.openError(), ENOENT);
}

TEST(FileArchiveSource, FailedOpenKeepsTheHeldFile) {
  Sandbox box;
  Sandbox::writeFile(box / "f", std::string("abc"));
  FileArchiveSource file;
  ASSERT_TRUE(file.openForRead((box / "f").string()));
  // A failed open leaves the file already open in place, still readable with its size.
  EXPECT_FALSE(file.openForRead((box / "missing").string()));
  EXPECT_TRUE(file.isOpen());
  EXPECT_EQ(file.size(), 3u);
}

TEST(FileArchiveSource, FailedWriteLeavesTheSizeAlone) {
  Sandbox box;
  FaultInjectingFileIo io;
  // Here the test expects the write at 4 to fail while the write at 0 goes through.
  io.failWriteNumber = 2;
  FileArchiveSource file;
  file.setIo(&io);
  ASSERT_TRUE(file.openForUpdate((box / "a").string()));
  ASSERT_TRUE(file.write(0, "abcd", 4));
  EXPECT_FALSE(file.write(4, "efgh", 4));
  // The failed write must not grow the size, which stays at the four bytes written.
  EXPECT_EQ(file.size(), 4u);
  io.failSyncNumber = 1;
  EXPECT_FALSE(file.sync());
}

}  // namespace
