#include "archive/WritableArchive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>

#include "archive/ArchiveBuilder.h"
#include "archive/ArchiveFormat.h"
#include "archive/FileArchiveSource.h"
#include "archive/MemoryArchiveFile.h"
#include "tests/archive/ArchiveTestUtil.h"
#include "tests/support/FaultInjectingFileIo.h"
#include "tests/support/Sandbox.h"

namespace {

namespace F = ArchiveFormat;
using Contents = std::map<std::string, std::vector<uint8_t>>;  // lower-cased name -> packed stream

ArchiveBuilder::Entry raw(const std::string& name, size_t length, uint8_t seed, uint8_t flags = 0) {
  ArchiveBuilder::Entry e;
  e.name = name;
  e.packed = NoiseBytes(length, seed);
  e.realSize = static_cast<uint32_t>(length) * 3;
  e.flags = flags;
  return e;
}

ArchiveBuilder::Entry at(ArchiveBuilder::Entry e, uint32_t offset) {
  e.dataOffset = offset;
  return e;
}

// Every entry of an archive file, read back through a fresh reader.
Contents readAll(const std::string& path) {
  FileArchiveSource file;
  ArchiveFile archive;
  Contents out;
  if (!file.openForRead(path) || !archive.open(&file)) {
    ADD_FAILURE() << "cannot open " << path;
    return out;
  }
  for (ArchiveEntry entry : archive.entries()) {
    std::vector<uint8_t> packed;
    EXPECT_TRUE(archive.readEntry(entry, packed)) << entry.key.name;
    out[std::string(entry.key.view())] = packed;
  }
  return out;
}

Contents contentsOf(const std::vector<ArchiveBuilder::Entry>& entries) {
  Contents out;
  for (const auto& e : entries) {
    ArchiveKey key;
    EXPECT_TRUE(key.setName(e.name.c_str()));
    out.emplace(std::string(key.view()), e.packed);
  }
  return out;
}

class RecordingSink : public ProgressSink {
 public:
  void progress(uint32_t done, uint32_t total) override { calls.emplace_back(done, total); }
  std::vector<std::pair<uint32_t, uint32_t>> calls;
};

class WritableArchiveTest : public testing::Test {
 protected:
  std::string path(const std::string& name = "data.dpk") const { return (box_ / name).string(); }

  void writeMain(const ArchiveBuilder& builder) {
    std::vector<uint8_t> image;
    ASSERT_TRUE(builder.build(image));
    Sandbox::writeFile(path(), image);
  }

  MemoryArchiveFile& addPatch(const std::vector<ArchiveBuilder::Entry>& entries) {
    ArchiveBuilder builder;
    for (const auto& e : entries) builder.add(e);
    std::vector<uint8_t> image;
    EXPECT_TRUE(builder.build(image));
    patches_.push_back(std::make_unique<MemoryArchiveFile>());
    EXPECT_TRUE(patches_.back()->source().append(image.data(), image.size()));
    EXPECT_TRUE(patches_.back()->open());
    return *patches_.back();
  }

  // Opens data.dpk, registers every patch made so far and merges.
  bool mergeAll(WritableArchive& archive, ProgressSink* sink = nullptr) {
    for (auto& p : patches_) archive.addPatch(p.get());
    if (!archive.openForUpdate(path())) return false;
    return archive.merge(sink);
  }

  uint32_t fileSize(const std::string& name = "data.dpk") const {
    return static_cast<uint32_t>(std::filesystem::file_size(path(name)));
  }

  Sandbox box_;
  std::vector<std::unique_ptr<MemoryArchiveFile>> patches_;
};

// Layouts are checked by position: 46 + data offset for entries, and the
// table position from the header, against a hand-made main archive.
TEST_F(WritableArchiveTest, ExactFitSplitSpanAndAppendAtTheEnd) {
  struct Case {
    const char* what;
    uint32_t gap;        // free bytes between A and B
    uint32_t blockSize;  // the patch entry
    uint32_t wantPosition;
    uint32_t wantWasted;
  };
  // A at 46 (8 bytes), gap, B (8 bytes), then the table.
  const std::vector<Case> cases = {
      {"exact fit", 16, 16, 54, 0},
      {"split span", 40, 16, 54, 24},
      {"append at the end", 8, 16, 0 /* end of file */, 8},
  };
  for (const auto& [what, gap, blockSize, wantPosition, wantWasted] : cases) {
    SCOPED_TRACE(what);
    std::filesystem::remove(path());
    patches_.clear();
    ArchiveBuilder main;
    main.setFillByte(0xEE);
    main.add(at(raw("a.bin", 8, 1), 0));
    main.add(at(raw("b.bin", 8, 2), 8 + gap));
    writeMain(main);
    const uint32_t before = fileSize();
    addPatch({raw("x.bin", blockSize, 3)});

    WritableArchive archive;
    ASSERT_TRUE(mergeAll(archive));
    ArchiveEntry x;
    ArchiveKey key;
    ASSERT_TRUE(key.setName("x.bin"));
    ASSERT_TRUE(archive.findEntry(key, &x));
    EXPECT_EQ(x.dataOffset + 46, wantPosition ? wantPosition : before);
    EXPECT_EQ(archive.wastedBytes(), wantWasted);
    // No span was big enough for the table (it outgrows these gaps): it ends
    // the file, right after the old end or after x.
    const uint32_t tableAt = archive.tablePosition();
    EXPECT_EQ(tableAt, wantPosition ? before : before + blockSize);
    EXPECT_EQ(fileSize(), tableAt + archive.tableExtent());
    archive.closeForUpdate();
    Contents want = contentsOf({raw("a.bin", 8, 1), raw("b.bin", 8, 2), raw("x.bin", blockSize, 3)});
    EXPECT_EQ(readAll(path()), want);
  }
}

TEST_F(WritableArchiveTest, NewTableGoesIntoAMiddleGap) {
  ArchiveBuilder main;
  main.setFillByte(0xEE);
  main.add(at(raw("a.bin", 8, 1), 0));
  main.add(at(raw("b.bin", 8, 2), 8 + 400));
  writeMain(main);
  const uint32_t before = fileSize();
  addPatch({raw("x.bin", 16, 3)});
  WritableArchive archive;
  ASSERT_TRUE(mergeAll(archive));
  ArchiveEntry x;
  ArchiveKey key;
  ASSERT_TRUE(key.setName("x.bin"));
  ASSERT_TRUE(archive.findEntry(key, &x));
  EXPECT_EQ(x.dataOffset, 8u);                   // best fit: the gap's start
  EXPECT_EQ(archive.tablePosition(), 46u + 24);  // the table right behind x
  EXPECT_EQ(fileSize(), before);                 // nothing appended
  EXPECT_EQ(archive.wastedBytes(), 400u - 16 - archive.tableExtent());
  archive.closeForUpdate();
  EXPECT_EQ(readAll(path()).size(), 3u);
}

// Names ignore case, and when two patches hold one name the one registered
// last supplies it: a pass that takes patches 1 and 2 must end with what two
// passes taking one each would leave. A repair registers newest first and
// turns the rule round.
TEST_F(WritableArchiveTest, LaterRegisteredPatchWinsUnlessEarlierIsPreferred) {
  const std::vector<ArchiveBuilder::Entry> older = {raw("DATA\\old.txt", 20, 10), raw("new.txt", 20, 11)};
  const std::vector<ArchiveBuilder::Entry> newer = {raw("data\\OLD.txt", 25, 20), raw("New.Txt", 25, 21),
                                                    raw("later.txt", 5, 22)};
  for (bool preferEarlier : {false, true}) {
    SCOPED_TRACE(preferEarlier ? "earlier preferred" : "later wins");
    patches_.clear();
    ArchiveBuilder main;
    main.add(raw("Data\\Old.TXT", 30, 1));
    main.add(raw("keep.txt", 30, 2));
    writeMain(main);
    addPatch(older);
    addPatch(newer);
    WritableArchive archive;
    if (preferEarlier) archive.preferEarlierPatches();
    RecordingSink sink;
    ASSERT_TRUE(mergeAll(archive, &sink));
    EXPECT_EQ(sink.calls, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 3}, {2, 3}, {3, 3}}));
    EXPECT_EQ(archive.entries().size(), 4u);
    archive.closeForUpdate();
    const std::vector<ArchiveBuilder::Entry>& winner = preferEarlier ? older : newer;
    EXPECT_EQ(readAll(path()), contentsOf({winner[0], raw("keep.txt", 30, 2), winner[1], raw("later.txt", 5, 22)}));
  }
}

TEST_F(WritableArchiveTest, EntriesWithoutADotAreNotMergedAndKeepTheirBytes) {
  // "folder" has no '.': it is not taken from patches, but the table keeps
  // listing it, so its bytes must not be handed out as free space.
  ArchiveBuilder main;
  main.add(at(raw("a.bin", 8, 1), 0));
  main.add(at(raw("folder", 16, 2), 8));
  main.add(at(raw("b.bin", 8, 3), 24));
  writeMain(main);
  addPatch({raw("x.bin", 16, 4), raw("dir", 16, 5)});
  WritableArchive archive;
  ASSERT_TRUE(mergeAll(archive));
  EXPECT_EQ(archive.wastedBytes(), 0u);
  ArchiveKey dir;
  ASSERT_TRUE(dir.setName("dir"));
  EXPECT_FALSE(archive.findEntry(dir, nullptr));
  archive.closeForUpdate();
  EXPECT_EQ(readAll(path()),
            contentsOf({raw("a.bin", 8, 1), raw("folder", 16, 2), raw("b.bin", 8, 3), raw("x.bin", 16, 4)}));
}

TEST_F(WritableArchiveTest, OverlappingRegionsNeverYieldFreeSpaceInsideLiveBytes) {
  // A spans 100 bytes; B is nested in it and an empty entry points inside it.
  ArchiveBuilder main;
  main.setFillByte(0xEE);
  main.add(at(raw("a.bin", 100, 1), 0));
  main.add(at(raw("b.bin", 10, 2), 10));
  ArchiveBuilder::Entry empty = at(raw("c.bin", 0, 3), 50);
  main.add(empty);
  main.setTableOffset(100 + 60);  // a real gap behind A
  writeMain(main);
  std::vector<uint8_t> image = Sandbox::readFile(path());
  addPatch({raw("x.bin", 30, 4)});
  WritableArchive archive;
  ASSERT_TRUE(archive.openForUpdate(path()));
  for (auto& p : patches_) archive.addPatch(p.get());
  ASSERT_TRUE(archive.merge());
  ArchiveEntry x;
  ArchiveKey key;
  ASSERT_TRUE(key.setName("x.bin"));
  ASSERT_TRUE(archive.findEntry(key, &x));
  EXPECT_EQ(x.dataOffset, 100u);  // into the gap, not into A
  archive.closeForUpdate();
  // B was written over A's middle by the builder; A reads back as stored.
  const Contents got = readAll(path());
  EXPECT_EQ(got.at("x.bin"), NoiseBytes(30, 4));
  std::vector<uint8_t> aNow = Sandbox::readFile(path());
  EXPECT_TRUE(std::equal(image.begin() + 46, image.begin() + 146, aNow.begin() + 46));
}

TEST_F(WritableArchiveTest, VersionOneMainArchiveBecomesVersionTwo) {
  ArchiveBuilder main(0x102);
  const std::vector<ArchiveBuilder::Entry> old = {raw("map\\a.gat", 300, 1), raw("tex\\b.bmp", 2000, 2),
                                                  raw("c.txt", 40, 3)};
  for (const auto& e : old) main.add(e);
  writeMain(main);
  addPatch({raw("c.txt", 50, 9, 0x02), raw("d.txt", 60, 8, 0x05)});
  WritableArchive archive;
  ASSERT_TRUE(mergeAll(archive));
  archive.closeForUpdate();
  FileArchiveSource file;
  ArchiveFile reread;
  ASSERT_TRUE(file.openForRead(path()));
  ASSERT_TRUE(reread.open(&file));
  EXPECT_EQ(reread.version(), 0x200u);
  for (const auto& [name, flags] : std::vector<std::pair<std::string, uint8_t>>{
           {"map\\a.gat", 0x04}, {"tex\\b.bmp", 0x02}, {"c.txt", 0x00}, {"d.txt", 0x01}}) {
    ArchiveKey key;
    ArchiveEntry e;
    ASSERT_TRUE(key.setName(name.c_str()));
    ASSERT_TRUE(reread.findEntry(key, &e)) << name;
    EXPECT_EQ(e.flags, flags) << name;
  }
  reread.close();
  file.close();
  EXPECT_EQ(readAll(path()), contentsOf({old[0], old[1], raw("c.txt", 50, 9), raw("d.txt", 60, 8)}));
}

TEST_F(WritableArchiveTest, MergeWithoutPendingNamesRewritesTheTable) {
  ArchiveBuilder main;
  main.add(raw("a.bin", 8, 1));
  writeMain(main);
  WritableArchive archive;
  RecordingSink sink;
  ASSERT_TRUE(mergeAll(archive, &sink));
  EXPECT_TRUE(sink.calls.empty());
  archive.closeForUpdate();
  std::vector<uint8_t> image = Sandbox::readFile(path());
  EXPECT_EQ(decodeFixed32(&image[F::kVersionField]), 0x200u);
  EXPECT_EQ(decodeFixed32(&image[F::kCountField]), 8u);
  EXPECT_EQ(readAll(path()), contentsOf({raw("a.bin", 8, 1)}));
}

TEST_F(WritableArchiveTest, FreedRegionsOfOneMergeServeTheNext) {
  ArchiveBuilder main;
  main.add(raw("a.bin", 100, 1));
  writeMain(main);
  addPatch({raw("a.bin", 100, 2)});
  {
    WritableArchive first;
    ASSERT_TRUE(mergeAll(first));
    EXPECT_EQ(first.wastedBytes(), 0u);  // the old bytes are not counted yet
  }
  patches_.clear();
  addPatch({raw("b.bin", 10, 3)});
  const uint32_t before = fileSize();
  WritableArchive second;
  ASSERT_TRUE(mergeAll(second));
  // b.bin and the new table fit into a.bin's old 100 bytes and the old table.
  EXPECT_EQ(fileSize(), before);
  ArchiveEntry b;
  ArchiveKey key;
  ASSERT_TRUE(key.setName("b.bin"));
  ASSERT_TRUE(second.findEntry(key, &b));
  EXPECT_EQ(b.dataOffset, 0u);
  second.closeForUpdate();
  EXPECT_EQ(readAll(path()), contentsOf({raw("a.bin", 100, 2), raw("b.bin", 10, 3)}));
}

TEST_F(WritableArchiveTest, UnmergeablePatchEntryFailsAndLeavesTheOldArchive) {
  ArchiveBuilder main;
  main.add(raw("a.bin", 8, 1));
  writeMain(main);
  const std::vector<uint8_t> before = Sandbox::readFile(path());
  ArchiveBuilder::Entry bad = raw("bad.bin", 16, 2);
  bad.packedSizeOverride = 32;  // more than it stores
  addPatch({raw("good.bin", 16, 3), bad});
  WritableArchive archive;
  EXPECT_FALSE(mergeAll(archive));
  archive.closeForUpdate();
  const std::vector<uint8_t> after = Sandbox::readFile(path());
  ASSERT_GE(after.size(), before.size());
  EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
}

TEST_F(WritableArchiveTest, SecondOpenerOfTheArchiveIsRefused) {
  ArchiveBuilder main;
  main.add(raw("a.bin", 8, 1));
  writeMain(main);
  WritableArchive first, second;
  ASSERT_TRUE(first.openForUpdate(path()));
  EXPECT_FALSE(second.openForUpdate(path()));
  EXPECT_FALSE(first.compactInto(path())) << "compacting onto the open archive itself";
}

// The header is rewritten only between two syncs, and the merge ends synced.
TEST_F(WritableArchiveTest, HeaderWriteIsFencedBySyncs) {
  ArchiveBuilder main;
  main.add(raw("a.bin", 8, 1));
  writeMain(main);
  addPatch({raw("x.bin", 100, 2), raw("y.bin", 100, 3)});
  FaultInjectingFileIo io;
  WritableArchive archive;
  archive.file().setIo(&io);
  ASSERT_TRUE(mergeAll(archive));
  ASSERT_GE(io.log.size(), 4u);
  auto header = std::find(io.log.begin(), io.log.end(), "W30+16");
  ASSERT_NE(header, io.log.end());
  EXPECT_EQ(*(header - 1), "S");
  EXPECT_EQ(*(header + 1), "S");
  EXPECT_EQ(header + 2, io.log.end());
  EXPECT_EQ(std::count(io.log.begin(), header, "W30+16"), 0);
}

// Stops the process's writes at every possible point of a merge: whatever
// happened, the file on disk opens with either all old or all new entries.
TEST_F(WritableArchiveTest, MergeInterruptedAtAnyWriteOrSyncLeavesAReadableArchive) {
  ArchiveBuilder main;
  main.setFillByte(0xEE);
  const std::vector<ArchiveBuilder::Entry> old = {at(raw("a.bin", 64, 1), 0), at(raw("b.bin", 64, 2), 500),
                                                  at(raw("c.bin", 64, 3), 1000)};
  for (const auto& e : old) main.add(e);
  writeMain(main);
  const std::vector<uint8_t> original = Sandbox::readFile(path());
  const Contents oldContents = contentsOf(old);
  Contents newContents = oldContents;
  const std::vector<ArchiveBuilder::Entry> patch = {raw("a.bin", 200, 7), raw("d.bin", 300, 8), raw("e.bin", 50, 9)};
  for (const auto& [name, bytes] : contentsOf(patch)) newContents[name] = bytes;

  // Count the calls of an undisturbed merge first.
  int writes = 0, syncs = 0;
  {
    addPatch(patch);
    FaultInjectingFileIo io;
    WritableArchive archive;
    archive.file().setIo(&io);
    ASSERT_TRUE(mergeAll(archive));
    writes = io.writes;
    syncs = io.syncs;
    Sandbox::writeFile(path(), original);
  }
  ASSERT_GT(writes, 3);
  ASSERT_EQ(syncs, 2);
  for (int kind = 0; kind < 2; ++kind) {
    const int limit = kind == 0 ? writes : syncs;
    for (int n = 1; n <= limit; ++n) {
      SCOPED_TRACE(testing::Message() << (kind == 0 ? "write " : "sync ") << n);
      Sandbox::writeFile(path(), original);
      FaultInjectingFileIo io;
      (kind == 0 ? io.failWriteNumber : io.failSyncNumber) = n;
      io.stopAfterFailure = true;
      WritableArchive archive;
      archive.file().setIo(&io);
      EXPECT_FALSE(mergeAll(archive));
      archive.closeForUpdate();
      const Contents got = readAll(path());
      EXPECT_TRUE(got == oldContents || got == newContents);
      // Only the last sync comes after the header write.
      if (kind == 0 || n < syncs) {
        EXPECT_EQ(got, oldContents);
      }
    }
  }
}

// A merge that must wait for a check writes, until the check clears it, only
// what goes past the file's old end: refused, it leaves the file byte for
// byte as it was; cleared, it leaves the very file an unchecked merge does.
TEST_F(WritableArchiveTest, MergeWaitingForACheckWritesOnlyPastTheOldEndUntilCleared) {
  ArchiveBuilder main;
  main.setFillByte(0xEE);
  main.add(at(raw("a.bin", 64, 1), 0));
  main.add(at(raw("b.bin", 64, 2), 64 + 300));             // a gap of 300 bytes
  main.add(at(raw("c.bin", 64, 3), 64 + 300 + 64 + 500));  // and one of 500
  writeMain(main);
  const std::vector<uint8_t> original = Sandbox::readFile(path());
  const uint32_t oldEnd = static_cast<uint32_t>(original.size());
  // Two entries fit the gaps, two go past the end; one replaces a.bin.
  addPatch({raw("a.bin", 280, 7), raw("big.bin", 4000, 8), raw("mid.bin", 450, 9), raw("more.bin", 3000, 10)});

  WritableArchive unchecked;
  ASSERT_TRUE(mergeAll(unchecked));
  unchecked.closeForUpdate();
  const std::vector<uint8_t> merged = Sandbox::readFile(path());

  for (const bool cleared : {false, true}) {
    SCOPED_TRACE(cleared ? "cleared" : "refused");
    Sandbox::writeFile(path(), original);
    FaultInjectingFileIo io;
    WritableArchive archive;
    archive.file().setIo(&io);
    for (auto& p : patches_) archive.addPatch(p.get());
    ASSERT_TRUE(archive.openForUpdate(path()));
    size_t callsBeforeGate = 0;
    const bool ok = archive.merge(nullptr, [&] {
      callsBeforeGate = io.log.size();
      return cleared;
    });
    EXPECT_EQ(ok, cleared);
    archive.closeForUpdate();
    ASSERT_GT(callsBeforeGate, 0u);
    int writesBeforeGate = 0;
    for (size_t i = 0; i < callsBeforeGate; ++i) {
      if (io.log[i][0] != 'W') continue;
      ++writesBeforeGate;
      EXPECT_GE(std::stoul(io.log[i].substr(1)), oldEnd) << io.log[i];
    }
    EXPECT_EQ(writesBeforeGate, 2);  // big.bin and more.bin
    EXPECT_EQ(Sandbox::readFile(path()), cleared ? merged : original);
  }
}

TEST_F(WritableArchiveTest, CompactionKeepsFileEntriesPlainAndInNameOrder) {
  ArchiveBuilder main(0x101);
  main.setFillByte(0xEE);
  const std::vector<ArchiveBuilder::Entry> entries = {at(raw("z.gat", 300, 1), 900), at(raw("m.bmp", 2000, 2), 3000),
                                                      at(raw("a.txt", 5, 3), 0), at(raw("nodot", 50, 4), 100)};
  for (const auto& e : entries) main.add(e);
  writeMain(main);
  WritableArchive archive;
  ASSERT_TRUE(archive.openForUpdate(path()));
  RecordingSink sink;
  ASSERT_TRUE(archive.compactInto(path("tmpdata.dpk"), &sink));
  // Bytes done, counted in the order the entries lie in the archive.
  EXPECT_EQ(sink.calls, (std::vector<std::pair<uint32_t, uint32_t>>{{5, 2305}, {305, 2305}, {2305, 2305}}));
  EXPECT_EQ(archive.entries().size(), 4u) << "the archive itself is unchanged";

  FileArchiveSource file;
  ArchiveFile out;
  ASSERT_TRUE(file.openForRead(path("tmpdata.dpk")));
  ASSERT_TRUE(out.open(&file));
  EXPECT_EQ(out.version(), 0x200u);
  EXPECT_EQ(out.entryCount(), 3u);
  uint32_t expectOffset = 0;
  for (const char* name : {"a.txt", "m.bmp", "z.gat"}) {  // name order, back to back
    ArchiveKey key;
    ArchiveEntry e;
    ASSERT_TRUE(key.setName(name));
    ASSERT_TRUE(out.findEntry(key, &e)) << name;
    EXPECT_EQ(e.dataOffset, expectOffset) << name;
    EXPECT_EQ(e.flags, 0) << name;
    EXPECT_EQ(e.storedSize, e.packedSize);
    expectOffset += e.packedSize;
  }
  EXPECT_EQ(out.tablePosition(), 46 + expectOffset);
  EXPECT_EQ(file.size(), out.tablePosition() + out.tableExtent());
  out.close();
  file.close();
  EXPECT_EQ(readAll(path("tmpdata.dpk")), contentsOf({entries[0], entries[1], entries[2]}));
}

// Lets the kernel copy, and logs each copy as "C<from>><to>+<length>".
class KernelCopyIo : public FaultInjectingFileIo {
 public:
  int64_t copyRange(Handle in, uint64_t from, Handle out, uint64_t to, size_t count) override {
    log.push_back("C" + std::to_string(from) + ">" + std::to_string(to) + "+" + std::to_string(count));
    return FileIo::system()->copyRange(in, from, out, to, count);
  }
};

// Entries are copied in archive order but land in name order: neighbours in
// both files share one write, an entry larger than the copy stage goes out
// in pieces, enciphered entries come out plain, and only the two syncs of
// the durability order are made, the header after the first.
TEST_F(WritableArchiveTest, CompactionCopiesInArchiveOrderIntoNameOrder) {
  ArchiveBuilder main;
  const std::vector<ArchiveBuilder::Entry> entries = {
      raw("e.bin", 3000, 5), raw("d.bin", 9u << 20, 4), raw("c.bin", 100, 3, F::kFlagMixed),
      raw("b.bin", 7000, 2), raw("b2.bin", 10, 6),      raw("b3.bin", 4096, 7),
      raw("a.bin", 50, 1)};
  for (const auto& e : entries) main.add(e);  // back to back, name order but for b, b2, b3 reversed
  writeMain(main);
  FaultInjectingFileIo io;
  KernelCopyIo copying;
  WritableArchive archive;
  archive.file().setIo(&io);
  ASSERT_TRUE(archive.openForUpdate(path()));
  ASSERT_TRUE(archive.compactInto(path("tmpdata.dpk")));
  EXPECT_EQ(readAll(path("tmpdata.dpk")), contentsOf(entries));

  // Output: header, then a 50, b 7000, b2 10, b3 4096, c 100, d 9 MiB, e 3000.
  const uint32_t b = 46 + 50, b2 = b + 7000, c = b2 + 10 + 4096, d = c + 100, e = d + (9u << 20);
  const uint32_t stage = 8u << 20;
  auto w = [](uint32_t at, uint32_t n) { return "W" + std::to_string(at) + "+" + std::to_string(n); };
  ASSERT_GE(io.log.size(), 4u);
  const std::vector<std::string> data(io.log.begin() + 1, io.log.end() - 4);
  EXPECT_EQ(io.log.front(), w(0, 46));
  EXPECT_EQ(data, (std::vector<std::string>{w(e, 3000), w(d, stage), w(d + stage, 1u << 20), w(c, 100),
                                            w(b, 7000 + 10 + 4096), w(46, 50)}));
  EXPECT_EQ(io.log[io.log.size() - 3], "S");
  EXPECT_EQ(io.log[io.log.size() - 2], w(F::kTableOffsetField, 16));
  EXPECT_EQ(io.log.back(), "S");

  // Where the kernel copies, plain runs go over in one call each; the
  // enciphered entry still passes through the stage. Windows has no such
  // copy (the system's copyRange answers ENOSYS), so there the staged copy
  // above is all there is.
  errno = 0;
  if (FileIo::system()->copyRange(FileIo::kNoFile, 0, FileIo::kNoFile, 0, 0) < 0 && errno == ENOSYS) {
    GTEST_SKIP() << "the system has no in-kernel copy";
  }
  archive.closeForUpdate();
  std::filesystem::remove(path("tmpdata.dpk"));
  archive.file().setIo(&copying);
  ASSERT_TRUE(archive.openForUpdate(path()));
  ASSERT_TRUE(archive.compactInto(path("tmpdata.dpk")));
  EXPECT_EQ(readAll(path("tmpdata.dpk")), contentsOf(entries));
  const uint32_t sourceB = 46 + 3000 + (9u << 20) + 100;
  auto copy = [](uint32_t from, uint32_t to, uint32_t n) {
    return "C" + std::to_string(from) + ">" + std::to_string(to) + "+" + std::to_string(n);
  };
  const std::vector<std::string> copied(copying.log.begin() + 1, copying.log.end() - 4);
  EXPECT_EQ(copied,
            (std::vector<std::string>{copy(46, e, 3000), copy(46 + 3000, d, 9u << 20),
                                      copy(sourceB, b, 7000 + 10 + 4096), copy(sourceB + 11106, 46, 50), w(c, 100)}));
}

TEST_F(WritableArchiveTest, CompactionOfAnArchiveWithoutFilesAndOverALongerOldOutput) {
  ArchiveBuilder main;
  main.add(raw("dir", 10, 1));
  writeMain(main);
  Sandbox::writeFile(path("tmpdata.dpk"), std::vector<uint8_t>(4096, 0x77));
  WritableArchive archive;
  ASSERT_TRUE(archive.openForUpdate(path()));
  RecordingSink sink;
  ASSERT_TRUE(archive.compactInto(path("tmpdata.dpk"), &sink));
  EXPECT_TRUE(sink.calls.empty());
  std::vector<uint8_t> image = Sandbox::readFile(path("tmpdata.dpk"));
  ASSERT_EQ(image.size(), 4096u);  // never truncated: the old tail stays
  EXPECT_EQ(decodeFixed32(&image[F::kTableOffsetField]), 0u);
  EXPECT_EQ(decodeFixed32(&image[F::kCountField]), 7u);
  EXPECT_EQ(image[46 + 8 + decodeFixed32(&image[46])], 0x77);
  EXPECT_TRUE(readAll(path("tmpdata.dpk")).empty());
}

TEST_F(WritableArchiveTest, CompactionFailureLeavesNoArchiveBehind) {
  ArchiveBuilder main;
  main.add(raw("a.txt", 100, 1));
  main.add(raw("b.txt", 100, 2));
  writeMain(main);
  for (int n = 1; n <= 4; ++n) {
    std::filesystem::remove(path("tmpdata.dpk"));
    FaultInjectingFileIo io;
    io.failWriteNumber = n;
    io.stopAfterFailure = true;
    WritableArchive archive;
    archive.file().setIo(&io);
    ASSERT_TRUE(archive.openForUpdate(path()));
    EXPECT_FALSE(archive.compactInto(path("tmpdata.dpk"))) << n;
    MemoryArchiveFile partial;
    std::vector<uint8_t> image = Sandbox::readFile(path("tmpdata.dpk"));
    ASSERT_TRUE(partial.source().append(image.data(), image.size()));
    EXPECT_FALSE(partial.open()) << "a half-written output must not read as an archive, write " << n;
  }
}

}  // namespace
