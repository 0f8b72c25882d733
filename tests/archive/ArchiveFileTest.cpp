/*
 * Exercises ArchiveFile against archive images that ArchiveBuilder writes in memory. The tests
 * cover the header and version checks, the entry tables of the version-1 and version-2 families,
 * and lookups and reads of single entries. Each test builds an image and loads it into a
 * memory-backed archive, either through the test helpers or a MemoryArchiveSource. It then checks
 * entries(), findEntry(), readEntry(), storedName() or list() against what was built. Damaged
 * images are made by patching bytes of a good one, so each differs from a readable archive in one
 * known place. The last tests run EntryCheck, both single-threaded and shared over threads, on
 * archives with deliberately broken entries.
 */
#include "archive/ArchiveFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "archive/ArchiveBuilder.h"
#include "archive/ArchiveFormat.h"
#include "archive/EntryCheck.h"
#include "archive/EntryCodec.h"
#include "archive/MemoryArchiveFile.h"
#include "archive/MemoryArchiveSource.h"
#include "archive/TableInflation.h"
#include "tests/archive/ArchiveTestUtil.h"

namespace {

namespace F = ArchiveFormat;

// Builds the key the same way lookups do. A name setName refuses fails the test but still returns
// the key, so the caller goes on.
ArchiveKey keyOf(const std::string& name) {
  ArchiveKey key;
  EXPECT_TRUE(key.setName(name.c_str()));
  return key;
}

// Entries of every size class: empty, below one block, below 20 blocks,
// past 20 blocks with 3, 4 and 5 digits of packed size (cycles 4, 5, 14).
std::vector<ArchiveBuilder::Entry> sampleEntries(uint8_t flags) {
  std::vector<ArchiveBuilder::Entry> entries;
  // Each size is paired with its index as the noise seed, so no two contents are alike.
  const std::vector<size_t> sizes = {0, 5, 100, 700, 5000, 40000};
  for (size_t i = 0; i < sizes.size(); ++i) {
    auto e = ArchiveBuilder::deflated("Data\\File" + std::to_string(i) + ".bmp", NoiseBytes(sizes[i], i), flags);
    entries.push_back(std::move(e));
  }
  // A name ending in .gat, which isHeadCipherName accepts, and a name with empty content round out
  // the set.
  entries.push_back(ArchiveBuilder::deflated("Data\\Map.GAT", NoiseBytes(3000, 99), flags));
  entries.push_back(ArchiveBuilder::deflated("Data\\sub", std::string(), flags));
  return entries;
}

TEST(ArchiveFile, EveryVersionAndCipherModeReadsBack) {
  struct Case {
    uint32_t version;
    uint8_t flags;
  };
  // Each case pairs a table layout (the version) with the flag bits given to every entry; the
  // flags select cipher modes the builder applies.
  const std::vector<Case> cases = {{0x100, 0},    {0x101, 0},    {0x102, 0x01},  {0x103, 0},
                                   {0x200, 0},    {0x200, 0x01}, {0x200, 0x02},  {0x200, 0x04},
                                   {0x200, 0x06}, {0x201, 0x03}, {0x10200, 0x04}};
  for (const auto& [version, flags] : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "version 0x" << version << " flags 0x" << int(flags));
    ArchiveBuilder builder(version);
    const auto entries = sampleEntries(flags);
    for (const auto& e : entries) builder.add(e);
    auto archive = load(build(builder));
    ASSERT_NE(archive, nullptr);
    // A version that opens is reported back exactly as written in the header.
    EXPECT_EQ(archive->version(), version);
    ASSERT_EQ(archive->entryCount(), entries.size());
    ASSERT_EQ(archive->entries().size(), entries.size());
    for (const auto& want : entries) {
      ArchiveEntry entry;
      ASSERT_TRUE(archive->findEntry(keyOf(want.name), &entry)) << want.name;
      EXPECT_EQ(entry.realSize, want.realSize);
      EXPECT_EQ(entry.packedSize, want.packed.size());
      std::vector<uint8_t> packed;
      // readEntry rewrites the entry it is given, which the three checks after it rely on.
      ASSERT_TRUE(archive->readEntry(entry, packed)) << want.name;
      EXPECT_EQ(packed, want.packed) << want.name;
      // After the read the entry describes the plain packed stream: stored size equals packed
      // size, offset 0, and of the flags only bit 0x01 is left.
      EXPECT_EQ(entry.storedSize, entry.packedSize);
      EXPECT_EQ(entry.dataOffset, 0u);
      EXPECT_EQ(entry.flags, flags & 0x01);
    }
  }
}

TEST(ArchiveFile, VersionAcceptance) {
  struct Case {
    uint32_t version;
    uint32_t entries;
    bool opens;
  };
  // As the table shows, 0x100 to 0x103 open, 0x104 opens only when empty, and 0x1FF and 0x10101
  // fail. 0x200, 0x201 and 0x802FF open, while 0x300, 0 and 0x99 fail even with no entries.
  const std::vector<Case> cases = {
      {0x100, 1, true}, {0x103, 1, true}, {0x104, 0, true},   {0x104, 1, false}, {0x1FF, 1, false}, {0x10101, 1, false},
      {0x200, 1, true}, {0x201, 1, true}, {0x802FF, 1, true}, {0x300, 0, false}, {0x0, 0, false},   {0x99, 0, false},
  };
  for (const auto& [version, entries, opens] : cases) {
    // Tables of the right layout for the family, so only the version decides.
    const bool familyOne = (version & 0xFF00) == 0x100;
    // Family one is chosen by the second byte: 0x1FF and 0x10101 both mask to 0x100 and are built
    // as 0x100. 0x802FF masks to 0x200 and is built as 0x200. The header is then patched to the
    // tested version.
    ArchiveBuilder builder(familyOne ? (version <= 0x103 ? version : 0x100) : 0x200);
    for (uint32_t i = 0; i < entries; ++i) builder.add(ArchiveBuilder::deflated("a.txt", "hello"));
    std::vector<uint8_t> image = build(builder);
    encodeFixed32(&image[F::kVersionField], version);
    MemoryArchiveFile archive;
    ASSERT_TRUE(archive.source().append(image.data(), image.size()));
    EXPECT_EQ(archive.open(), opens) << std::hex << version << " with " << entries;
    // A refused header leaves no count and no version behind.
    if (!opens) {
      EXPECT_EQ(archive.entryCount(), 0u);
      EXPECT_EQ(archive.version(), 0u);
    }
  }
}

TEST(ArchiveFile, CountSeedAndEmptyArchive) {
  ArchiveBuilder builder;
  builder.setCountSeed(3);
  for (int i = 0; i < 5; ++i) builder.add(ArchiveBuilder::deflated("f" + std::to_string(i) + ".txt", "x"));
  std::vector<uint8_t> image = build(builder);
  // With seed 3 and five entries the count field holds 15, yet entryCount below still reads 5, so
  // the stored field is not the count itself.
  EXPECT_EQ(decodeFixed32(&image[F::kCountField]), 15u);
  auto archive = load(image);
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(archive->entryCount(), 5u);

  ArchiveBuilder empty;
  // Zero entries and a seed near the top of the 32-bit range must still read as an empty archive.
  empty.setCountSeed(0xFFFFFFF0u);  // wraps around in the count field
  auto none = load(build(empty));
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->entryCount(), 0u);
  EXPECT_TRUE(none->entries().empty());
  // An empty archive's table starts at byte 46, while the header check below refuses a 45-byte
  // image.
  EXPECT_EQ(none->tablePosition(), 46u);
}

TEST(ArchiveFile, HeaderChecks) {
  ArchiveBuilder builder;
  builder.add(ArchiveBuilder::deflated("a.txt", "hello"));
  const std::vector<uint8_t> good = build(builder);
  ASSERT_NE(load(good), nullptr);
  struct Case {
    const char* what;
    std::vector<uint8_t> image;
  };
  auto patched = [&](size_t at, uint8_t value) {
    auto image = good;
    image[at] = value;
    return image;
  };
  const std::vector<Case> cases = {
      {"16th byte not zero", patched(15, ' ')},
      {"magic in another case", patched(0, 'z')},
      {"shorter than a header", std::vector<uint8_t>(good.begin(), good.begin() + 45)},
      {"empty", {}},
  };
  // Every damaged header makes the load fail outright instead of yielding a partly opened archive.
  for (const auto& [what, image] : cases) EXPECT_EQ(load(image), nullptr) << what;
}

TEST(ArchiveFile, FailedHeaderKeepsContentsFailedTableCloses) {
  ArchiveBuilder builder;
  builder.add(ArchiveBuilder::deflated("a.txt", "hello"));
  auto archive = load(build(builder));
  ASSERT_NE(archive, nullptr);
  MemoryArchiveSource foreign;
  // The 48 bytes are longer than a header, so the refusal comes from the content, not the length.
  ASSERT_TRUE(foreign.append("not an archive at all, not even close to one....", 48));
  // The qualified name reaches ArchiveFile's open taking a source. A header refusal leaves the
  // archive already open untouched: one entry, still found.
  EXPECT_FALSE(archive->ArchiveFile::open(&foreign));
  EXPECT_EQ(archive->entryCount(), 1u);
  EXPECT_TRUE(archive->findEntry(keyOf("a.txt"), nullptr));

  std::vector<uint8_t> broken = build(builder);
  encodeFixed32(&broken[F::kVersionField], 0x300);
  MemoryArchiveSource wrongVersion;
  ASSERT_TRUE(wrongVersion.append(broken.data(), broken.size()));
  // A header that passes but carries a rejected version does reset the archive: no entries, no
  // source.
  EXPECT_FALSE(archive->ArchiveFile::open(&wrongVersion));
  EXPECT_EQ(archive->entryCount(), 0u);
  EXPECT_EQ(archive->ArchiveFile::source(), nullptr);
  EXPECT_TRUE(archive->entries().empty());
}

TEST(ArchiveFile, VersionOneFlagsFollowTheNameVersionTwoFlagsAsStored) {
  for (uint32_t version : {0x100u, 0x102u, 0x200u}) {
    ArchiveBuilder builder(version);
    builder.add(ArchiveBuilder::deflated("MAP.GAT", "map", 0x01));
    builder.add(ArchiveBuilder::deflated("map.Str", "str", 0x00));
    builder.add(ArchiveBuilder::deflated("pic.bmp", "pic", 0x04));
    builder.add(ArchiveBuilder::deflated("x.gat.bmp", "pic", 0x00));
    builder.add(ArchiveBuilder::deflated("gat", "none", 0x00));
    auto archive = load(build(builder));
    ASSERT_NE(archive, nullptr);
    // In version 1 a head-cipher name adds 0x04 and any other name adds 0x02 to the bits given.
    // For example, MAP.GAT given 0x01 reads 0x05 and pic.bmp given 0x04 reads 0x06. Version 2
    // reads the given bits unchanged.
    const bool one = version < 0x200;
    struct Want {
      const char* name;
      uint8_t v1, v2;
    };
    for (const auto& [name, v1, v2] : std::vector<Want>{{"map.gat", 0x05, 0x01},
                                                        {"map.str", 0x04, 0x00},
                                                        {"pic.bmp", 0x06, 0x04},
                                                        {"x.gat.bmp", 0x02, 0x00},
                                                        {"gat", 0x02, 0x00}}) {
      ArchiveEntry e;
      ASSERT_TRUE(archive->findEntry(keyOf(name), &e)) << name;
      EXPECT_EQ(e.flags, one ? v1 : v2) << name << " in 0x" << std::hex << version;
    }
  }
}

TEST(ArchiveFile, HeadCipherNames) {
  // Only an extension of .gnd, .gat, .act or .str at the very end counts, in any letter case;
  // ".str" alone counts, while "gat" without a dot and ".gatx" do not.
  for (const auto& [name, head] : std::vector<std::pair<const char*, bool>>{{"a.gnd", true},
                                                                            {"a.GAT", true},
                                                                            {"b\\c.Act", true},
                                                                            {"d.str", true},
                                                                            {".str", true},
                                                                            {"a.gat.bmp", false},
                                                                            {"a.bmp", false},
                                                                            {"gat", false},
                                                                            {"a.gatx", false},
                                                                            {"a.", false},
                                                                            {"", false}})
    EXPECT_EQ(ArchiveFile::isHeadCipherName(name), head) << name;
}

TEST(ArchiveFile, EntryListIsInKeyOrderNotFileOrder) {
  ArchiveBuilder builder;
  std::vector<std::string> names;
  // 37 and 50 share no factor, so i * 37 % 50 visits 0 to 49 once each in scrambled order.
  for (int i = 0; i < 50; ++i) names.push_back("n" + std::to_string(i * 37 % 50) + ".txt");
  for (const auto& n : names) builder.add(ArchiveBuilder::deflated(n, n));
  auto archive = load(build(builder));
  ASSERT_NE(archive, nullptr);
  const auto& entries = archive->entries();
  EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end(),
                             [](const ArchiveEntry& a, const ArchiveEntry& b) { return a.key < b.key; }));
  // Key order goes by hash first, so the list matches neither the file order nor an alphabetical
  // sort.
  for (size_t i = 1; i < entries.size(); ++i) EXPECT_LE(entries[i - 1].key.hash, entries[i].key.hash);
  std::vector<std::string> listed;
  for (const auto& e : entries) listed.emplace_back(e.key.view());
  EXPECT_NE(listed, names);
  std::vector<std::string> alphabetical = listed;
  std::sort(alphabetical.begin(), alphabetical.end());
  EXPECT_NE(listed, alphabetical);
}

// The table reader hashes and sorts on its own fast path; every key it makes
// must be the one setName makes, and the list must be the stable key order of
// the file order: colliding hashes by name, equal names in file order.
TEST(ArchiveFile, EntryKeysAndOrderMatchKeysMadeFromTheNames) {
  std::vector<std::string> names = {
      "a~",
      "b]",  // 'a','~' and 'b',']' hash alike
      "Dup.txt",
      "dup.TXT",
      "DUP.txt",  // one key three times
      "",
      "x",
      "ab",
      "abc",
      "abcd",
      "abcde",                                   // every length around a step of four
      "Data\\Texture\\\xC0\xB0\xE9\\Mixed.BMP",  // bytes above 0x7F hash as signed
      std::string(251, 'Q'),
      std::string(250, '\xF1'),
  };
  // 300 more names spread over seven folders make the table large enough to mix collisions with
  // ordinary entries.
  for (int i = 0; i < 300; ++i) names.push_back("Folder" + std::to_string(i % 7) + "\\Item_" + std::to_string(i));
  // Both families are read, since the version-2 and version-1 tables reach the same keys by
  // different paths.
  for (uint32_t version : {0x200u, 0x101u}) {
    ArchiveBuilder builder(version);
    for (size_t i = 0; i < names.size(); ++i) builder.add(ArchiveBuilder::deflated(names[i], std::to_string(i)));
    auto archive = load(build(builder));
    ASSERT_NE(archive, nullptr) << std::hex << version;

    std::vector<std::pair<ArchiveKey, uint32_t>> expected;  // key, file position
    for (size_t i = 0; i < names.size(); ++i) expected.emplace_back(keyOf(names[i]), static_cast<uint32_t>(i));
    // A stable sort of (key, file position) pairs gives the expected list: equal keys keep file
    // order, as the reader must.
    std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // The empty name must sort first, and the two crafted names must really collide; otherwise the
    // checks below would prove less than claimed.
    ASSERT_EQ(expected[0].first.hash, keyOf("").hash);
    ASSERT_EQ(keyOf("a~").hash, keyOf("b]").hash);

    const auto& entries = archive->entries();
    ASSERT_EQ(entries.size(), expected.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].key, expected[i].first) << i;
      EXPECT_EQ(entries[i].key.hash, expected[i].first.hash) << i;
      // The real size tells which record of the file landed here.
      EXPECT_EQ(entries[i].realSize, std::to_string(expected[i].second).size()) << i;
      std::vector<uint8_t> packed;
      ArchiveEntry entry = entries[i];
      ASSERT_TRUE(archive->readEntry(entry, packed));
      // 16 bytes exceed the longest index string here. uncompress shrinks length to what it wrote.
      uLongf length = 16;
      std::vector<uint8_t> content(length);
      ASSERT_EQ(uncompress(content.data(), &length, packed.data(), packed.size()), Z_OK);
      EXPECT_EQ(std::string(content.begin(), content.begin() + length), std::to_string(expected[i].second)) << i;
    }
  }
}

// A table of several MiB inflates in slices (on a helper thread where there
// are two cores), so records straddle the slice ends; a stream cut short or a
// record cut at the very end still fails.
TEST(ArchiveFile, LargeTableReadsAcrossSlicesAndRefusesCutStreams) {
  std::vector<uint8_t> records;
  std::vector<std::string> names;
  for (uint32_t i = 0; i < 90000; ++i) {
    // i % 23 extra letters vary the record lengths, so record ends fall at many offsets within the
    // inflation slices.
    names.push_back("Data\\Sprite\\Monster" + std::string(i % 23, 'x') + "_" + std::to_string(i) + ".SPR");
    v2Record(records, names.back(), i, i + 1, i + 2, 0, i * 7);
  }
  // Guards the test's premise: below kHelperFrom the sliced path would not be taken at all.
  ASSERT_GT(records.size(), TableInflation::kHelperFrom);
  auto archive = load(withTable(0x200, static_cast<uint32_t>(names.size()), v2Table(records)));
  ASSERT_NE(archive, nullptr);
  ASSERT_EQ(archive->entries().size(), names.size());
  // Every 97th record is checked, spread over the whole table; the fields were written as i, i +
  // 1, i + 2 and i * 7.
  for (uint32_t i = 0; i < names.size(); i += 97) {
    ArchiveEntry found;
    ASSERT_TRUE(archive->findEntry(keyOf(names[i]), &found)) << names[i];
    EXPECT_EQ(found.packedSize, i);
    EXPECT_EQ(found.storedSize, i + 1);
    EXPECT_EQ(found.realSize, i + 2);
    EXPECT_EQ(found.dataOffset, i * 7);
  }
  EXPECT_TRUE(std::is_sorted(archive->entries().begin(), archive->entries().end(),
                             [](const ArchiveEntry& a, const ArchiveEntry& b) { return a.key < b.key; }));

  std::vector<uint8_t> cut = v2Table(records);
  // The first four bytes of the table head hold the packed length. Lowering it by 100 withholds
  // the end of the zlib stream, and the load must fail.
  encodeFixed32(cut.data(), decodeFixed32(cut.data()) - 100);  // the stream's last bytes are not given
  EXPECT_EQ(load(withTable(0x200, static_cast<uint32_t>(names.size()), cut)), nullptr);
  // Dropping the last three bytes cuts into the final record's offset field.
  std::vector<uint8_t> lastCut(records.begin(), records.end() - 3);  // last record loses its offset
  EXPECT_EQ(load(withTable(0x200, static_cast<uint32_t>(names.size()), v2Table(lastCut))), nullptr);
  // The same truncated table opens once the count asks for one record fewer, so bytes after the
  // announced records are not read.
  EXPECT_NE(load(withTable(0x200, static_cast<uint32_t>(names.size()) - 1, v2Table(lastCut))), nullptr);
  // 300 KiB with no zero byte gives a name that never ends; the reader must refuse it rather than
  // run on.
  std::vector<uint8_t> endless(300 * 1024, 'n');  // no zero byte at all
  EXPECT_EQ(load(withTable(0x200, 1, v2Table(endless))), nullptr);
}

TEST(ArchiveFile, FindEntry) {
  MemoryArchiveFile closed;
  // A never opened archive finds nothing.
  EXPECT_FALSE(closed.findEntry(keyOf("a.txt"), nullptr));

  ArchiveBuilder builder;
  builder.add(ArchiveBuilder::deflated("Data\\Readme.TXT", "hello"));
  builder.add(ArchiveBuilder::deflated("other.txt", "x"));
  auto archive = load(build(builder));
  ASSERT_NE(archive, nullptr);
  ArchiveEntry found;
  // The sentinel shows that a hit overwrites the output entry; the miss below shows that a miss
  // leaves it alone.
  found.realSize = 12345;
  EXPECT_TRUE(archive->findEntry(keyOf("DATA\\readme.txt"), nullptr));
  ASSERT_TRUE(archive->findEntry(keyOf("data\\README.txt"), &found));
  // The key stores the lower-cased name, whatever case the lookup or the archive used.
  EXPECT_EQ(found.key.view(), "data\\readme.txt");
  EXPECT_EQ(found.realSize, 5u);
  ArchiveEntry untouched;
  untouched.realSize = 777;
  EXPECT_FALSE(archive->findEntry(keyOf("missing.txt"), &untouched));
  EXPECT_EQ(untouched.realSize, 777u);
  // A hand-made key with the largest hash and high bytes sorts after every entry, so the search
  // must end at the top of the list and miss.
  ArchiveKey last;
  last.hash = 0xFFFFFFFFu;
  std::strcpy(last.name, "\xFF\xFF");
  last.length = 2;
  EXPECT_FALSE(archive->findEntry(last, nullptr));
}

TEST(ArchiveFile, ReadEntryCopiesOnlyThePackedStream) {
  const std::vector<uint8_t> stream = bytesOf("0123456789abcdef0123");
  for (uint8_t flags : {0x00, 0x01, 0x02, 0x04}) {
    ArchiveBuilder builder;
    ArchiveBuilder::Entry e;
    e.name = "a.txt";
    e.packed = stream;
    e.realSize = 99;
    e.flags = flags;
    // The 64 stored bytes run past the 20-byte stream. For each cipher mode, readEntry must return
    // only the stream and shrink storedSize to 20.
    e.storedSizeOverride = 64;  // stored bytes longer than the stream
    builder.add(e);
    auto archive = load(build(builder));
    ASSERT_NE(archive, nullptr);
    ArchiveEntry entry;
    ASSERT_TRUE(archive->findEntry(keyOf("a.txt"), &entry));
    std::vector<uint8_t> out;
    ASSERT_TRUE(archive->readEntry(entry, out));
    EXPECT_EQ(out, stream) << int(flags);
    EXPECT_EQ(entry.storedSize, stream.size());
  }
}

TEST(ArchiveFile, ReadEntryRefusesBadRanges) {
  struct Case {
    const char* what;
    uint32_t packed, stored, offset;
  };
  // Data area is 64 bytes. Offset 0xFFFFFFF0 plus 10 wraps 32 bits. Stored 0xFFFFFFF8 plus offset
  // 8 is 0x100000000, which wraps to 0.
  const std::vector<Case> cases = {
      {"packed larger than stored", 20, 10, 0},
      {"stored past the end", 10, 10, 1000},
      {"offset wraps", 10, 10, 0xFFFFFFF0u},
      {"size wraps", 10, 0xFFFFFFF8u, 8},
  };
  for (const auto& [what, packed, stored, offset] : cases) {
    std::vector<uint8_t> records;
    v2Record(records, "a.txt", packed, stored, 1, 0x02, offset);
    auto archive = load(withTable(0x200, 1, v2Table(records), std::vector<uint8_t>(64, 'd')));
    ASSERT_NE(archive, nullptr) << what;
    ArchiveEntry entry;
    ASSERT_TRUE(archive->findEntry(keyOf("a.txt"), &entry));
    const ArchiveEntry before = entry;
    // A refused read must leave the output vector and the entry exactly as they were.
    std::vector<uint8_t> out = {1, 2, 3};
    EXPECT_FALSE(archive->readEntry(entry, out)) << what;
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3})) << what;
    EXPECT_EQ(entry.storedSize, before.storedSize);
    EXPECT_EQ(entry.flags, before.flags);
  }
}

// Frames a version-1 table field: a 32-bit length, the field bytes, then 17 zero bytes.
std::vector<uint8_t> v1Field(uint32_t length, const std::vector<uint8_t>& field) {
  std::vector<uint8_t> out;
  appendFixed32(out, length);
  out.insert(out.end(), field.begin(), field.end());
  for (int i = 0; i < 17; ++i) out.push_back(0);
  return out;
}

TEST(ArchiveFile, DamagedTablesAreRefused) {
  std::vector<uint8_t> oneRecord;
  v2Record(oneRecord, "a.txt", 1, 1, 1, 0, 0);
  std::vector<uint8_t> longName;
  v2Record(longName, std::string(252, 'n'), 1, 1, 1, 0, 0);
  std::vector<uint8_t> notInflatable = v2Table(oneRecord);
  // Byte 10 lies inside the zlib stream, past the two 32-bit lengths at the head.
  notInflatable[10] ^= 0xFF;
  std::vector<uint8_t> hugeUnpacked = v2Table(oneRecord);
  encodeFixed32(hugeUnpacked.data() + 4, 0xFFFFFFF0u);
  std::vector<uint8_t> packedPastEnd = v2Table(oneRecord);
  encodeFixed32(packedPastEnd.data(), 0xFFFFFFFCu);

  // Version-1 name fields that cannot hold a name.
  std::vector<uint8_t> eightZeros(8, 0), enciphered(8);
  EntryCodec::encodeName(eightZeros.data(), 8, enciphered.data());
  std::vector<uint8_t> noZero = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}, noZeroField(8);
  EntryCodec::encodeName(noZero.data(), 8, noZeroField.data());
  // Two zero bytes before and four after an 8-byte body make 14 bytes, the length the v1 fields
  // below announce.
  auto framed = [](const std::vector<uint8_t>& body) {
    std::vector<uint8_t> f(2, 0);
    f.insert(f.end(), body.begin(), body.end());
    f.insert(f.end(), 4, 0);
    return f;
  };

  struct Case {
    const char* what;
    std::vector<uint8_t> image;
  };
  std::vector<uint8_t> positionWraps = withTable(0x200, 1, v2Table(oneRecord));
  encodeFixed32(&positionWraps[F::kTableOffsetField], 0xFFFFFFF0u);
  std::vector<uint8_t> positionPastEnd = withTable(0x101, 1, v1Field(14, framed(enciphered)));
  encodeFixed32(&positionPastEnd[F::kTableOffsetField], 5000);
  const std::vector<Case> cases = {
      {"more records announced than present", withTable(0x200, 2, v2Table(oneRecord))},
      {"count far beyond what the table holds", withTable(0x200, 0x7FFFFFFF, v2Table(oneRecord))},
      {"name longer than a key", withTable(0x200, 1, v2Table(longName))},
      {"stream does not inflate", withTable(0x200, 1, notInflatable)},
      {"unpacked length beyond any inflation", withTable(0x200, 1, hugeUnpacked)},
      {"packed length past the end", withTable(0x200, 1, packedPastEnd)},
      {"table head cut", withTable(0x200, 0, {1, 2, 3})},
      {"table position wraps", positionWraps},
      {"v1 table position past the end", positionPastEnd},
      {"v1 count beyond the table", withTable(0x100, 1000000, v1Field(2, {0x16, 0}))},
      {"v1 field shorter than 6", withTable(0x101, 1, v1Field(5, {0, 0, 0, 0, 0}))},
      {"v1 enciphered part not whole blocks", withTable(0x101, 1, v1Field(13, std::vector<uint8_t>(13, 0)))},
      {"v1 enciphered name without zero", withTable(0x101, 1, v1Field(14, framed(noZeroField)))},
      {"v1 0x100 name without zero", withTable(0x100, 1, v1Field(3, {0x16, 0x26, 0x36}))},
      {"v1 field past the table", withTable(0x100, 1, v1Field(400, {0x16, 0}))},
      {"v1 name longer than a key", withTable(0x100, 1,
                                              v1Field(253,
                                                      [] {
                                                        // 252 characters is one more than a key holds: 251
                                                        // 'Q' is accepted in the key-order test and 252 'n'
                                                        // is refused above.
                                                        std::vector<uint8_t> f(252, 0x16);
                                                        f.push_back(0);
                                                        return f;
                                                      }()))},
  };
  for (const auto& [what, image] : cases) EXPECT_EQ(load(image), nullptr) << what;

  // The well-formed neighbours of those cases do open.
  EXPECT_NE(load(withTable(0x200, 1, v2Table(oneRecord))), nullptr);
  // These neighbours differ from refused cases only in the damaged part, so the refusals above
  // come from that part alone.
  EXPECT_NE(load(withTable(0x101, 1, v1Field(14, framed(enciphered)))), nullptr);
  auto shortName = load(withTable(0x100, 1, v1Field(2, {0x16, 0})));
  ASSERT_NE(shortName, nullptr);
  EXPECT_EQ(shortName->entries()[0].key.view(), "a");
}

}  // namespace

namespace {

// The choice to keep stored names is made before open(); a failed open gives null like load does.
std::unique_ptr<MemoryArchiveFile> loadKeepingNames(const std::vector<uint8_t>& image, bool keep) {
  auto archive = std::make_unique<MemoryArchiveFile>();
  EXPECT_TRUE(archive->source().append(image.data(), image.size()));
  archive->keepStoredNames(keep);
  if (!archive->open()) return nullptr;
  return archive;
}

// Tools show names as stored; lookups still go by the lower-cased key, and
// each stored name stays with its own entry through the key-order sort.
TEST(ArchiveFile, StoredNamesKeepTheirCaseBesideTheirKeys) {
  for (uint32_t version : {0x100u, 0x102u, 0x200u}) {
    SCOPED_TRACE(testing::Message() << std::hex << "version 0x" << version);
    ArchiveBuilder builder(version);
    const auto entries = sampleEntries(0);
    for (const auto& e : entries) builder.add(e);
    const std::vector<uint8_t> image = build(builder);
    auto archive = loadKeepingNames(image, true);
    ASSERT_NE(archive, nullptr);
    std::vector<std::string> stored;
    for (size_t i = 0; i < archive->entries().size(); ++i) {
      // storedName goes by position in entries(), so each name's key must equal the key at that
      // same position after the sort.
      const std::string name(archive->storedName(i));
      EXPECT_EQ(keyOf(name), archive->entries()[i].key) << name;
      stored.push_back(name);
    }
    std::vector<std::string> wanted;
    for (const auto& e : entries) wanted.push_back(e.name);
    // Sorting both sides compares the names as sets, since the archive lists them in key order and
    // the builder in file order.
    std::sort(stored.begin(), stored.end());
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(stored, wanted);

    // Not asked to keep them, the archive shows the keys' names.
    auto plain = loadKeepingNames(image, false);
    ASSERT_NE(plain, nullptr);
    for (size_t i = 0; i < plain->entries().size(); ++i)
      EXPECT_EQ(plain->storedName(i), plain->entries()[i].key.view());
  }
}

// A listing visits the records open() would list, in the same order, and
// nothing at all from a table open() refuses. Names that hash alike, or are
// one key in several letter cases, keep the order open() gives them.
TEST(ArchiveFile, ListVisitsWhatOpenListsAndNothingFromADamagedTable) {
  for (uint32_t version : {0x101u, 0x200u}) {
    SCOPED_TRACE(testing::Message() << std::hex << "version 0x" << version);
    ArchiveBuilder builder(version);
    for (const auto& e : sampleEntries(0)) builder.add(e);
    // Colliding hashes, one key in three cases and bytes above 0x7F test that list() orders ties
    // as open() does.
    for (const char* name : {"b]", "A~", "a~", "Dup.txt", "dup.TXT", "DUP.txt", "Data\\\xC0\xB0Mixed.BMP"})
      builder.add(ArchiveBuilder::deflated(name, std::string(name)));
    std::vector<uint8_t> image = build(builder);
    auto opened = loadKeepingNames(image, true);
    ASSERT_NE(opened, nullptr);
    MemoryArchiveSource source;
    ASSERT_TRUE(source.append(image.data(), image.size()));
    ArchiveFile listing;
    size_t visited = 0;
    ASSERT_TRUE(listing.list(&source, [&](std::string_view name, const ArchiveEntry& fields) {
      ASSERT_LT(visited, opened->entries().size());
      const ArchiveEntry& want = opened->entries()[visited];
      EXPECT_EQ(name, opened->storedName(visited));
      EXPECT_EQ(fields.packedSize, want.packedSize);
      EXPECT_EQ(fields.realSize, want.realSize);
      EXPECT_EQ(fields.dataOffset, want.dataOffset);
      EXPECT_EQ(fields.flags, want.flags);
      ++visited;
    }));
    EXPECT_EQ(visited, opened->entries().size());
    // list() reports the count but keeps no entries behind.
    EXPECT_EQ(listing.entryCount(), opened->entryCount());
    EXPECT_TRUE(listing.entries().empty());

    // The last bytes of the file belong to the table.
    image[image.size() - 3] ^= 0x5A;
    image[image.size() - 9] ^= 0xA5;
    MemoryArchiveSource damaged;
    ASSERT_TRUE(damaged.append(image.data(), image.size()));
    ArchiveFile refused;
    ArchiveFile check;
    visited = 0;
    // A version-1 table has no checksum: the damage may pass unseen, but
    // then by both readers alike.
    const bool opens = check.open(&damaged);
    if (version == 0x200u) {
      EXPECT_FALSE(opens);
    }
    // Whatever open() decides, list() must return the same and visit nothing when it refuses.
    EXPECT_EQ(refused.list(&damaged, [&](std::string_view, const ArchiveEntry&) { ++visited; }), opens);
    EXPECT_EQ(visited, opens ? check.entries().size() : 0u);
  }
}

// The check spread over threads finds exactly what the one-thread check
// finds, in the same order, whatever the cipher.
TEST(EntryCheck, SharedCheckFindsWhatTheSequentialCheckFinds) {
  ArchiveBuilder builder;
  for (int i = 0; i < 40; ++i) {
    auto e = ArchiveBuilder::deflated("f" + std::to_string(i) + ".bin", NoiseBytes(3000 + i * 100, i),
                                      static_cast<uint8_t>(i % 3 == 0   ? 0x02
                                                           : i % 3 == 1 ? 0x04
                                                                        : 0));
    // Sizes are off for i = 3, 10, 17, 24, 31 and 38, and streams are halved for i = 5, 16, 27 and
    // 38. Since 38 is in both, nine entries are damaged.
    if (i % 7 == 3) e.realSize += 1;
    if (i % 11 == 5) e.packed.resize(e.packed.size() / 2);
    builder.add(std::move(e));
  }
  builder.add(ArchiveBuilder::deflated("nodot", std::string("n")));
  auto archive = load(build(builder));
  ASSERT_NE(archive, nullptr);
  const std::vector<EntryCheck::Damage> sequential = EntryCheck::DamagedEntries(*archive);
  ASSERT_EQ(sequential.size(), 9u);
  // One, two and four threads must each give the same damage list as the sequential check, in the
  // same order.
  for (unsigned threads : {1u, 2u, 4u}) {
    const std::vector<EntryCheck::Damage> shared = EntryCheck::DamagedEntriesShared(*archive, threads);
    ASSERT_EQ(shared.size(), sequential.size()) << threads;
    for (size_t i = 0; i < shared.size(); ++i) {
      EXPECT_EQ(shared[i].name, sequential[i].name);
      EXPECT_EQ(shared[i].problem, sequential[i].problem);
      EXPECT_EQ(shared[i].index, sequential[i].index);
    }
  }
}

// The checksum at the end of each stream is what finds bytes changed inside
// a stored block, where sizes and structure still hold.
TEST(EntryCheck, ChecksumFindsChangedBytesThatKeepTheSizes) {
  // Level 0 in compress2 writes stored blocks, so a changed byte leaves the block sizes and
  // structure valid.
  const std::vector<uint8_t> noise = NoiseBytes(200000, 5);  // incompressible: stored blocks
  auto storedStream = [&] {
    uLongf length = compressBound(static_cast<uLong>(noise.size()));
    std::vector<uint8_t> out(length);
    EXPECT_EQ(compress2(out.data(), &length, noise.data(), static_cast<uLong>(noise.size()), 0), Z_OK);
    out.resize(length);
    return out;
  };
  struct Case {
    const char* what;
    void (*change)(std::vector<uint8_t>&);
    bool sound;
  };
  const Case cases[] = {
      {"untouched", [](std::vector<uint8_t>&) {}, true},
      {"a byte in the middle", [](std::vector<uint8_t>& s) { s[s.size() / 2] ^= 0x01; }, false},
      {"the last data byte", [](std::vector<uint8_t>& s) { s[s.size() - 5] ^= 0x80; }, false},
      {"the checksum itself", [](std::vector<uint8_t>& s) { s[s.size() - 1] ^= 0x01; }, false},
      {"two bytes that cancel in the first sum",
       [](std::vector<uint8_t>& s) {
         // Adler-32's first sum adds the bytes, so +1 and -1 on neighbours cancel there when
         // neither wraps. The second sum weighs positions, so it still changes.
         ++s[s.size() / 3];
         --s[s.size() / 3 + 1];
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArchiveBuilder::Entry entry;
    entry.name = "big.bin";
    entry.packed = storedStream();
    entry.realSize = static_cast<uint32_t>(noise.size());
    c.change(entry.packed);
    ArchiveBuilder builder;
    builder.add(entry);
    auto archive = load(build(builder));
    ASSERT_NE(archive, nullptr);
    const std::vector<EntryCheck::Damage> damaged = EntryCheck::DamagedEntriesShared(*archive, 1);
    if (c.sound) {
      EXPECT_TRUE(damaged.empty());
      continue;
    }
    ASSERT_EQ(damaged.size(), 1u);
    // Each changed stream must be caught by the checksum alone, with zlib's own wording in the
    // message.
    EXPECT_EQ(damaged[0].problem, "its zlib stream is damaged (incorrect data check)");
  }
}

}  // namespace
