/*
 * Tests the archive's byte layout by encoding values, checking the bytes at fixed offsets or
 * against the hand-made fixtures, and decoding them back. The cases cover little-endian 32-bit
 * fields, the header with its seeded entry count, the two versions of a 17-byte record tail,
 * zero-terminated version-2 records, and the zlib-packed table. Decoders are also fed short, null
 * and foreign input.
 */
#include "archive/ArchiveFormat.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "archive/MemoryArchiveFile.h"
#include "platform/Coding.h"
#include "tests/archive/ArchiveTestUtil.h"

namespace {

namespace F = ArchiveFormat;

TEST(Coding, Fixed32IsLittleEndianByteByByte) {
  const struct {
    uint32_t value;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {0, {0, 0, 0, 0}},
      {0x12345678, {0x78, 0x56, 0x34, 0x12}},
      {0x80000001, {0x01, 0x00, 0x00, 0x80}},
      {0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto& [value, bytes] : cases) {
    SCOPED_TRACE(value);
    // Guard bytes of 0xAA on both sides of the four written at out + 1 show that encodeFixed32
    // writes exactly four bytes.
    uint8_t out[6] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    encodeFixed32(out + 1, value);
    EXPECT_EQ(std::vector<uint8_t>(out + 1, out + 5), bytes);
    EXPECT_EQ(out[0], 0xAA);  // nothing outside the four bytes
    EXPECT_EQ(out[5], 0xAA);
    EXPECT_EQ(decodeFixed32(bytes.data()), value);
    // The leading 7 shows that appendFixed32 adds after what is already in the vector and leaves
    // it alone.
    std::vector<uint8_t> appended = {7};
    appendFixed32(appended, value);
    EXPECT_EQ(appended, (std::vector<uint8_t>{7, bytes[0], bytes[1], bytes[2], bytes[3]}));
  }
}

TEST(ArchiveFormat, HeaderRoundTripsAndLiesWhereTheLayoutSays) {
  const F::Header cases[] = {
      {0, 0, 0, 0x200},
      {0x1234, 0, 15, 0x103},
      // The count field wraps around: seed + count + 7 passes 32 bits.
      {0xFFFFFFFF, 0xFFFFFFF0, 0x20, 0x10200},
      {7, 0x9E3779B9, 0xFFFFFFFF, 0},
  };
  for (const F::Header& header : cases) {
    SCOPED_TRACE(header.countSeed);
    // The 0xEE fill means any byte encodeHeader leaves unwritten would fail the checks that
    // follow.
    uint8_t bytes[F::kHeaderSize];
    std::memset(bytes, 0xEE, sizeof bytes);
    F::encodeHeader(header, bytes);
    EXPECT_EQ(std::memcmp(bytes, "Zozovu de Dovud\0", 16), 0);
    // Bytes 16 through 29 lie between the 16 compared bytes and the table offset at 30, and the
    // encoder must zero them.
    for (size_t i = 16; i < 30; ++i) EXPECT_EQ(bytes[i], 0) << i;
    EXPECT_EQ(decodeFixed32(bytes + 30), header.tableOffset);
    EXPECT_EQ(decodeFixed32(bytes + 34), header.countSeed);
    // The count is stored as entryCount + countSeed + 7 in 32-bit arithmetic. With a seed of
    // 0xFFFFFFF0 and a count of 0x20 the field holds 0x17, and decoding must still give 0x20 back.
    EXPECT_EQ(decodeFixed32(bytes + 38), header.entryCount + header.countSeed + 7);
    EXPECT_EQ(decodeFixed32(bytes + 42), header.version);

    const auto back = F::decodeHeader(bytes, sizeof bytes);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->tableOffset, header.tableOffset);
    EXPECT_EQ(back->countSeed, header.countSeed);
    EXPECT_EQ(back->entryCount, header.entryCount);
    EXPECT_EQ(back->version, header.version);
  }
}

TEST(ArchiveFormat, HeaderDecodeRefusesShortBytesAndForeignMagic) {
  uint8_t bytes[F::kHeaderSize + 1];
  F::encodeHeader({0, 0, 3, 0x200}, bytes);
  bytes[F::kHeaderSize] = 0;
  // Every length short of kHeaderSize is refused, while a buffer with one byte to spare is
  // accepted.
  for (size_t available = 0; available < F::kHeaderSize; ++available)
    EXPECT_FALSE(F::decodeHeader(bytes, available).has_value()) << available;
  EXPECT_TRUE(F::decodeHeader(bytes, F::kHeaderSize + 1).has_value());
  EXPECT_FALSE(F::decodeHeader(nullptr, F::kHeaderSize).has_value());
  // Toggling bit 0x20 at the first byte and at the last two of the 16 compared bytes must each
  // make the header foreign.
  for (size_t at : {size_t{0}, size_t{14}, size_t{15}}) {
    uint8_t foreign[F::kHeaderSize];
    std::memcpy(foreign, bytes, sizeof foreign);
    foreign[at] ^= 0x20;
    EXPECT_FALSE(F::decodeHeader(foreign, sizeof foreign).has_value()) << at;
  }
  // The reserved bytes are not looked at.
  bytes[20] = 0x55;
  EXPECT_TRUE(F::decodeHeader(bytes, F::kHeaderSize).has_value());
}

TEST(ArchiveFormat, UnfinishedHeaderIsNeverTakenForAnArchive) {
  std::vector<uint8_t> image(F::kHeaderSize + 64, 0);
  F::encodeUnfinishedHeader(image.data());
  EXPECT_EQ(std::memcmp(image.data(), F::kMagic, F::kMagicSize), 0);
  for (size_t i = F::kMagicSize; i < F::kHeaderSize; ++i) EXPECT_EQ(image[i], 0) << i;
  // A header with the magic but every later byte zero must make load fail rather than give an
  // archive.
  EXPECT_EQ(load(image), nullptr);
}

TEST(ArchiveFormat, RecordTailsRoundTripInBothVersions) {
  const F::RecordTail cases[] = {
      {0, 0, 0, 0, 0},
      {0x11223344, 0x55667788, 0x99AABBCC, 0x06, 0xDDEEFF00},
      // Version-1 bias arithmetic wraps around both ways.
      {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFF, 0xFFFFFFFF},
      {1, 2, 0xFFFFFD00, 0x01, 3},
  };
  for (const F::RecordTail& tail : cases) {
    SCOPED_TRACE(tail.packedSize);
    uint8_t v2[F::kRecordTail];
    F::encodeRecordTail(tail, v2);
    std::vector<uint8_t> expected;  // packed | stored | real | flags | offset
    for (uint32_t v : {tail.packedSize, tail.storedSize, tail.realSize}) appendFixed32(expected, v);
    expected.push_back(tail.flags);
    appendFixed32(expected, tail.dataOffset);
    // The version-2 tail is three little-endian sizes, then one flags byte, then the data offset,
    // 17 bytes in all.
    EXPECT_EQ(std::vector<uint8_t>(v2, v2 + sizeof v2), expected);

    uint8_t v1[F::kRecordTail];
    F::encodeV1RecordTail(tail, v1);
    // Version 1 biases its first field by the real size plus 715 and its second by 37579, with
    // 32-bit wrap. For the all-ones case the first field is 0xFFFFFFFF + 0xFFFFFFFF + 715, which
    // wraps to 713, and the decoder must undo this exactly.
    EXPECT_EQ(decodeFixed32(v1), tail.packedSize + tail.realSize + 715);
    EXPECT_EQ(decodeFixed32(v1 + 4), tail.storedSize + 37579);
    // Only the first eight bytes differ between versions; the flags and offset bytes are shared.
    EXPECT_EQ(std::vector<uint8_t>(v1 + 8, v1 + 17), std::vector<uint8_t>(v2 + 8, v2 + 17));

    for (const F::RecordTail& back : {F::decodeRecordTail(v2), F::decodeV1RecordTail(v1)}) {
      EXPECT_EQ(back.packedSize, tail.packedSize);
      EXPECT_EQ(back.storedSize, tail.storedSize);
      EXPECT_EQ(back.realSize, tail.realSize);
      EXPECT_EQ(back.flags, tail.flags);
      EXPECT_EQ(back.dataOffset, tail.dataOffset);
    }
  }
}

TEST(ArchiveFormat, V2RecordRoundTripsAndMatchesTheHandMadeLayout) {
  // The names run from empty through bytes above 0x7F to exactly ArchiveKey::kMaxNameLength.
  const std::string names[] = {"", "a", "data\\texture\\Item.BMP", std::string("\xC0\xFF\x7F", 3),
                               std::string(ArchiveKey::kMaxNameLength, 'n')};
  for (const std::string& name : names) {
    SCOPED_TRACE(name.size());
    const F::RecordTail tail = {10, 20, 30, 0x05, 40};
    std::vector<uint8_t> bytes = {0x99};  // appending keeps what is there
    F::appendV2Record(bytes, name, tail);
    std::vector<uint8_t> byHand;
    byHand.reserve(bytes.size());
    byHand.push_back(0x99);
    v2Record(byHand, name, 10, 20, 30, 0x05, 40);
    EXPECT_EQ(bytes, byHand);

    // A second record behind it is not taken into the first.
    F::appendV2Record(bytes, "next", {1, 1, 1, 1, 1});
    F::V2Record record;
    // The decode starts past the 0x99 byte. The record after it must not be read into this one, so
    // the name stops at its zero byte.
    ASSERT_EQ(F::decodeV2Record(bytes.data() + 1, bytes.size() - 1, &record), F::RecordStatus::kComplete);
    EXPECT_EQ(record.name, name);
    // The size of a record is the name, its terminating zero byte and the 17-byte tail.
    EXPECT_EQ(record.size(), name.size() + 1 + 17);
    EXPECT_EQ(record.tail.packedSize, 10u);
    EXPECT_EQ(record.tail.storedSize, 20u);
    EXPECT_EQ(record.tail.realSize, 30u);
    EXPECT_EQ(record.tail.flags, 0x05);
    EXPECT_EQ(record.tail.dataOffset, 40u);
  }
}

TEST(ArchiveFormat, V2RecordCutAnywhereIsCutShortAndAnEndlessNameIsTooLong) {
  std::vector<uint8_t> bytes;
  F::appendV2Record(bytes, "data\\a.txt", {1, 2, 3, 4, 5});
  // Every proper prefix of the record, the empty one included, is reported as cut short and leaves
  // the output record as it was.
  for (size_t available = 0; available < bytes.size(); ++available) {
    F::V2Record record{"untouched", {}};
    EXPECT_EQ(F::decodeV2Record(bytes.data(), available, &record), F::RecordStatus::kCutShort) << available;
    EXPECT_EQ(record.name, "untouched");
  }

  // Without a zero byte, the name is too long once more bytes than a key
  // holds are there, and merely unfinished before.
  const std::vector<uint8_t> endless(400, 'x');
  F::V2Record record;
  // Without a zero byte, kMaxNameLength bytes could still be a name that is not yet terminated.
  // One byte more proves the name is longer than a key holds.
  EXPECT_EQ(F::decodeV2Record(endless.data(), ArchiveKey::kMaxNameLength, &record), F::RecordStatus::kCutShort);
  EXPECT_EQ(F::decodeV2Record(endless.data(), ArchiveKey::kMaxNameLength + 1, &record), F::RecordStatus::kNameTooLong);
  EXPECT_EQ(F::decodeV2Record(endless.data(), endless.size(), &record), F::RecordStatus::kNameTooLong);
  // A name of exactly the longest length still decodes.
  std::vector<uint8_t> longest(ArchiveKey::kMaxNameLength, 'x');
  longest.push_back(0);
  longest.resize(longest.size() + 17, 0);
  // Here the buffer is kMaxNameLength name bytes, one zero byte and 17 tail bytes, which is the
  // longest record that decodes.
  EXPECT_EQ(F::decodeV2Record(longest.data(), longest.size(), &record), F::RecordStatus::kComplete);
}

TEST(ArchiveFormat, TableHeadRoundTripsAndRefusesShortBytes) {
  for (const F::TableHead& head : {F::TableHead{0, 0}, F::TableHead{0x01020304, 0xF0E0D0C0}}) {
    uint8_t bytes[F::kV2TableHead];
    F::encodeTableHead(head, bytes);
    EXPECT_EQ(decodeFixed32(bytes), head.packedLength);
    EXPECT_EQ(decodeFixed32(bytes + 4), head.unpackedLength);
    // The two 4-byte lengths make an 8-byte head; anything shorter is refused.
    for (size_t available = 0; available < F::kV2TableHead; ++available)
      EXPECT_FALSE(F::decodeTableHead(bytes, available).has_value()) << available;
    const auto back = F::decodeTableHead(bytes, sizeof bytes);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->packedLength, head.packedLength);
    EXPECT_EQ(back->unpackedLength, head.unpackedLength);
  }
  EXPECT_FALSE(F::decodeTableHead(nullptr, F::kV2TableHead).has_value());
}

// zlib itself inflates the packed table back to the records.
TEST(ArchiveFormat, PackedTableHeadDescribesAStreamThatZlibInflates) {
  // Zero records checks the empty table, and 500 records gives a stream long enough to span many
  // deflate symbols.
  for (size_t count : {size_t{0}, size_t{1}, size_t{500}}) {
    SCOPED_TRACE(count);
    std::vector<uint8_t> records;
    for (size_t i = 0; i < count; ++i)
      F::appendV2Record(records, "data\\file" + std::to_string(i) + ".bmp",
                        {uint32_t(i), uint32_t(i), uint32_t(2 * i), 0, uint32_t(i * 7)});
    std::vector<uint8_t> table;
    ASSERT_TRUE(F::packV2Table(records, table));
    const auto head = F::decodeTableHead(table.data(), table.size());
    ASSERT_TRUE(head.has_value());
    // The packed length counts only the zlib stream after the 8-byte head.
    EXPECT_EQ(head->packedLength, table.size() - 8);
    EXPECT_EQ(head->unpackedLength, records.size());
    // One spare byte means a stream that inflated to more than the records would show up as a
    // different length or a failed call.
    std::vector<uint8_t> inflated(records.size() + 1);
    uLongf length = static_cast<uLongf>(inflated.size());
    ASSERT_EQ(uncompress(inflated.data(), &length, table.data() + 8, head->packedLength), Z_OK);
    inflated.resize(length);
    EXPECT_EQ(inflated, records);
    // Equality with v2Table means packV2Table's output equals what zlib's compress produces for
    // the same records.
    EXPECT_EQ(table, v2Table(records));  // the same bytes the hand-made fixture gives
  }
}

}  // namespace
