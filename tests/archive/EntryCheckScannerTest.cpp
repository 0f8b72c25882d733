// The check of an archive patch's entries as its bytes arrive: what the
// scanner vouches for, and that the scan plus the check of what it left finds
// exactly what checking every entry finds.

#include "archive/EntryCheckScanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "archive/ArchiveBuilder.h"
#include "archive/EntryCheck.h"
#include "archive/MemoryArchiveFile.h"
#include "tests/archive/ArchiveTestUtil.h"

namespace {

// Feeds `image` to a scanner in pieces of `piece` bytes, as a transfer does.
void ScanInPieces(EntryCheckScanner& scanner, const std::vector<uint8_t>& image, size_t piece) {
  for (size_t available = 0; available < image.size();) {
    available = std::min(image.size(), available + piece);
    scanner.Scan(image.data(), available);
  }
}

size_t Vouched(const EntryCheckScanner& scanner, MemoryArchiveFile& archive) {
  return static_cast<size_t>(std::count_if(archive.entries().begin(), archive.entries().end(), [&](const auto& e) {
    return scanner.Vouches(e, static_cast<uint32_t>(archive.source().bytes().size()));
  }));
}

ArchiveKey keyOf(const std::string& name) {
  ArchiveKey key;
  EXPECT_TRUE(key.setName(name.c_str()));
  return key;
}

ArchiveBuilder::Entry Noise(const std::string& name, size_t size, uint32_t seed, uint8_t flags = 0) {
  return ArchiveBuilder::deflated(name, NoiseBytes(size, seed), flags);
}

// Archives whose entries the scan must judge as the full check does.
struct Fixture {
  const char* what;
  std::function<void(ArchiveBuilder&)> fill;
  size_t vouched;  // file entries the scan alone proves sound
  size_t damaged;
  // Made by hand instead of by the builder, for tables the builder cannot
  // write (data that lies outside the archive).
  std::function<std::vector<uint8_t>()> image = nullptr;
};

// Two sound streams back to back, with a hand-written table in which the
// second entry's stored size and data offset are `stored` and `offset`.
std::vector<uint8_t> SecondEntryAt(uint32_t stored, uint32_t offset) {
  const ArchiveBuilder::Entry a = Noise("a.bin", 5000, 1);
  const ArchiveBuilder::Entry b = Noise("b.bin", 5000, 2);
  std::vector<uint8_t> data = a.packed;
  data.insert(data.end(), b.packed.begin(), b.packed.end());
  std::vector<uint8_t> records;
  const auto packedA = static_cast<uint32_t>(a.packed.size());
  const auto packedB = static_cast<uint32_t>(b.packed.size());
  v2Record(records, "a.bin", packedA, packedA, a.realSize, 0, 0);
  v2Record(records, "b.bin", packedB, stored, b.realSize, 0, offset);
  return withTable(0x200, 2, v2Table(records), data);
}

const std::vector<Fixture>& Fixtures() {
  static const std::vector<Fixture> fixtures = {
      {"sound entries back to back",
       [](ArchiveBuilder& b) {
         for (int i = 0; i < 6; ++i) b.add(Noise("f" + std::to_string(i) + ".bin", 1000 + 3000 * i, i));
         b.add(ArchiveBuilder::deflated("empty.txt", std::string()));
       },
       7, 0},
      {"a real size one too large",
       [](ArchiveBuilder& b) {
         b.add(Noise("a.bin", 5000, 1));
         auto e = Noise("b.bin", 5000, 2);
         e.realSize += 1;
         b.add(std::move(e));
         b.add(Noise("c.bin", 5000, 3));
       },
       2, 1},
      {"a stream cut short stops the scan; what follows is checked afterwards",
       [](ArchiveBuilder& b) {
         b.add(Noise("a.bin", 5000, 1));
         auto e = Noise("b.bin", 5000, 2);
         e.packed.resize(e.packed.size() / 2);
         b.add(std::move(e));
         b.add(Noise("c.bin", 5000, 3));
       },
       1, 1},
      {"a stream with a flipped byte",
       [](ArchiveBuilder& b) {
         auto e = Noise("a.bin", 5000, 1);
         e.packed[e.packed.size() / 2] ^= 0x55;
         b.add(std::move(e));
         b.add(Noise("b.bin", 5000, 2));
       },
       0, 1},
      {"a packed size in the table shorter than the stream",
       [](ArchiveBuilder& b) {
         auto e = Noise("a.bin", 5000, 1);
         e.packedSizeOverride = static_cast<uint32_t>(e.packed.size() - 1);
         b.add(std::move(e));
         b.add(Noise("b.bin", 5000, 2));
       },
       1, 1},
      {"a packed and stored size past the stream's end still hold it; the entry behind the padding is checked later",
       [](ArchiveBuilder& b) {
         auto e = Noise("a.bin", 5000, 1);
         e.packedSizeOverride = e.storedSizeOverride = static_cast<uint32_t>(e.packed.size() + 5);
         b.add(std::move(e));
         b.add(Noise("b.bin", 5000, 2));
       },
       1, 0},
      // Regression: the shared check once skipped every entry when they
      // held no packed bytes at all, and called such an archive sound.
      {"the only entry packs into no bytes",
       [](ArchiveBuilder& b) {
         ArchiveBuilder::Entry e;
         e.name = "nothing.txt";
         b.add(std::move(e));
       },
       0, 1},
      {"enciphered entries are left to the check",
       [](ArchiveBuilder& b) {
         b.add(Noise("a.bin", 5000, 1, 0x02));
         b.add(Noise("b.gat", 5000, 2, 0x04));
         b.add(Noise("c.bin", 5000, 3));
       },
       0, 0},
      {"an entry behind a gap is left to the check",
       [](ArchiveBuilder& b) {
         b.setFillByte(0xFF);
         b.add(Noise("a.bin", 5000, 1));
         auto e = Noise("b.bin", 5000, 2);
         e.dataOffset = 40000;
         b.add(std::move(e));
       },
       1, 0},
      {"two entries naming one stream",
       [](ArchiveBuilder& b) {
         b.add(Noise("a.bin", 5000, 1));
         auto e = Noise("b.bin", 5000, 1);
         e.dataOffset = 0;
         b.add(std::move(e));
       },
       2, 0},
      {"a stored size reaching past the end of the archive", nullptr, 1, 1,
       [] {
         const ArchiveBuilder::Entry a = Noise("a.bin", 5000, 1);
         return SecondEntryAt(0x7FFFFFFF, static_cast<uint32_t>(a.packed.size()));
       }},
      {"a data offset that would wrap", nullptr, 1, 1, [] { return SecondEntryAt(100, 0xFFFFFFF0u); }},
  };
  return fixtures;
}

// The heart of it: whatever the pieces, the scan plus the check of what it
// left names exactly the entries, problems and order the full check names.
TEST(EntryCheckScanner, ScanAndCheckOfTheRestFindWhatTheFullCheckFinds) {
  for (const Fixture& fixture : Fixtures()) {
    ArchiveBuilder builder;
    if (fixture.fill) fixture.fill(builder);
    const std::vector<uint8_t> image = fixture.image ? fixture.image() : build(builder);
    ASSERT_FALSE(image.empty()) << fixture.what;
    auto archive = load(image);
    ASSERT_NE(archive, nullptr) << fixture.what;
    const std::vector<EntryCheck::Damage> full = EntryCheck::DamagedEntries(*archive);
    EXPECT_EQ(full.size(), fixture.damaged) << fixture.what;
    for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}, image.size()}) {
      EntryCheckScanner scanner;
      ScanInPieces(scanner, image, piece);
      EXPECT_EQ(Vouched(scanner, *archive), fixture.vouched) << fixture.what << ", pieces of " << piece;
      for (unsigned threads : {1u, 2u}) {
        const std::vector<EntryCheck::Damage> rest =
            EntryCheck::DamagedEntriesShared(*archive, threads, nullptr, &scanner);
        ASSERT_EQ(rest.size(), full.size()) << fixture.what << ", pieces of " << piece;
        for (size_t i = 0; i < rest.size(); ++i) {
          EXPECT_EQ(rest[i].name, full[i].name) << fixture.what;
          EXPECT_EQ(rest[i].problem, full[i].problem) << fixture.what;
          EXPECT_EQ(rest[i].index, full[i].index) << fixture.what;
        }
      }
    }
  }
}

// Nothing is vouched for before its last byte is in: a scan that has seen
// only part of a stream leaves that entry to the check.
TEST(EntryCheckScanner, AnEntryIsVouchedForOnlyOnceAllItsBytesArrived) {
  ArchiveBuilder builder;
  builder.add(Noise("a.bin", 20000, 1));
  builder.add(Noise("b.bin", 20000, 2));
  const std::vector<uint8_t> image = build(builder);
  auto archive = load(image);
  ASSERT_NE(archive, nullptr);
  ArchiveEntry a;
  ArchiveEntry b;
  ASSERT_TRUE(archive->findEntry(keyOf("a.bin"), &a));
  ASSERT_TRUE(archive->findEntry(keyOf("b.bin"), &b));
  const uint32_t size = static_cast<uint32_t>(image.size());
  const size_t endOfA = ArchiveFormat::kHeaderSize + a.dataOffset + a.packedSize;

  EntryCheckScanner scanner;
  scanner.Scan(image.data(), endOfA - 1);
  EXPECT_FALSE(scanner.Vouches(a, size));
  scanner.Scan(image.data(), endOfA);
  EXPECT_TRUE(scanner.Vouches(a, size));
  EXPECT_FALSE(scanner.Vouches(b, size));
  scanner.Scan(image.data(), image.size());
  EXPECT_TRUE(scanner.Vouches(b, size));
}

// The helper thread follows a count the writer raises, as the transfer does;
// however far it got when stopped (it takes only spare time, so on a busy
// machine that may be nowhere), a scan on the caller's thread goes on from
// there and ends where a scan of the whole image ends. Reset forgets it all.
TEST(EntryCheckScanner, HelperThreadFollowsTheBytesAndResetForgetsThem) {
  ArchiveBuilder builder;
  for (int i = 0; i < 20; ++i) builder.add(Noise("f" + std::to_string(i) + ".bin", 30000, i));
  const std::vector<uint8_t> image = build(builder);
  auto archive = load(image);
  ASSERT_NE(archive, nullptr);

  EntryCheckScanner inline_;
  inline_.Scan(image.data(), image.size());
  ASSERT_EQ(inline_.streams().size(), 20u);

  std::vector<uint8_t> buffer(image.size());
  std::atomic<uint64_t> available{0};
  EntryCheckScanner scanner;
  scanner.Start(buffer.data(), available);
  for (size_t at = 0; at < image.size(); at += 4096) {
    const size_t piece = std::min<size_t>(4096, image.size() - at);
    std::copy_n(image.begin() + static_cast<ptrdiff_t>(at), piece, buffer.begin() + static_cast<ptrdiff_t>(at));
    available.store(at + piece, std::memory_order_release);
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  scanner.Stop();
  scanner.Scan(buffer.data(), buffer.size());
  ASSERT_EQ(scanner.streams().size(), inline_.streams().size());
  for (size_t i = 0; i < scanner.streams().size(); ++i) {
    EXPECT_EQ(scanner.streams()[i].start, inline_.streams()[i].start);
    EXPECT_EQ(scanner.streams()[i].length, inline_.streams()[i].length);
    EXPECT_EQ(scanner.streams()[i].inflated, inline_.streams()[i].inflated);
  }
  EXPECT_EQ(Vouched(scanner, *archive), 20u);

  scanner.Reset();
  EXPECT_TRUE(scanner.streams().empty());
  EXPECT_EQ(Vouched(scanner, *archive), 0u);
  scanner.Scan(image.data(), image.size());
  EXPECT_EQ(scanner.streams().size(), 20u);
}

}  // namespace

namespace {

// A helper that cannot keep up with the bytes steps aside rather than compete
// with the transfer, and the check afterwards still finds every damaged entry,
// the last one included: here the bytes are all there before the helper's
// first look, far more than it may trail by. (It also steps aside when bytes
// come faster than kFastestFollowed, a rule only the clock can show.)
TEST(EntryCheckScanner, AnOutrunHelperStepsAsideAndTheCheckDoesTheRest) {
  ArchiveBuilder builder;
  const size_t entries = EntryCheckScanner::kMostBehind / (1u << 20) + 4;
  for (size_t i = 0; i < entries; ++i) {
    auto e = Noise("f" + std::to_string(i) + ".bin", 1u << 20, static_cast<uint32_t>(i));
    if (i == entries - 1) e.packed[e.packed.size() / 2] ^= 0x55;
    builder.add(std::move(e));
  }
  const std::vector<uint8_t> image = build(builder);
  auto archive = load(image);
  ASSERT_NE(archive, nullptr);
  const std::vector<EntryCheck::Damage> full = EntryCheck::DamagedEntries(*archive);
  ASSERT_EQ(full.size(), 1u);

  const std::atomic<uint64_t> available{image.size()};
  EntryCheckScanner scanner;
  scanner.Start(image.data(), available, EntryCheckScanner::StepAside::kWhenOutrun);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  scanner.Stop();
  EXPECT_TRUE(scanner.streams().empty());
  EXPECT_EQ(Vouched(scanner, *archive), 0u);
  const std::vector<EntryCheck::Damage> rest = EntryCheck::DamagedEntriesShared(*archive, 2, nullptr, &scanner);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].name, full[0].name);
  EXPECT_EQ(rest[0].problem, full[0].problem);
}

}  // namespace
