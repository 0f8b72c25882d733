// The entry and name codec checked against implementations we did not write
// (libcrypto) or that share no code with it (the bit-by-bit reference in
// CipherReference.cpp, itself checked against libcrypto here).

#define OPENSSL_SUPPRESS_DEPRECATED 1
#include <gtest/gtest.h>
#include <openssl/des.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ArchiveTestUtil.h"
#include "CipherReference.h"
#include "archive/EntryCodec.h"
#include "tests/support/DesignTables.h"

namespace {

namespace ref = cipher_reference;
using Block = ref::Block;
namespace F = ArchiveFormat;

Block randomBlock(std::mt19937_64& random) {
  Block block;
  const uint64_t v = random();
  std::memcpy(block.data(), &v, 8);
  return block;
}

Block libcryptoEncrypt(const Block& key, const Block& block) {
  DES_cblock keyBytes;
  std::memcpy(keyBytes, key.data(), 8);
  DES_key_schedule schedule;
  DES_set_key_unchecked(&keyBytes, &schedule);
  DES_cblock in, out;
  std::memcpy(in, block.data(), 8);
  DES_ecb_encrypt(&in, &out, &schedule, DES_ENCRYPT);
  Block result;
  std::memcpy(result.data(), out, 8);
  return result;
}

Block productTransform(const Block& in) {
  Block out{};
  EntryCodec::transformBlock(in.data(), out.data());
  return out;
}

std::string hex(const Block& b) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (uint8_t v : b) {
    s += digits[v >> 4];
    s += digits[v & 15];
  }
  return s;
}

// The reference must be right before it may judge the product: with random
// keys the 16 rounds reach every entry of every table it holds.
TEST(EntryCodecReference, ReferenceCipherAgreesWithLibcrypto) {
  std::mt19937_64 random(20261213);
  int mismatches = 0;
  for (int i = 0; i < 3000 && mismatches < 5; ++i) {
    const Block key = randomBlock(random), block = randomBlock(random);
    const Block expected = libcryptoEncrypt(key, block);
    const Block actual = ref::encrypt(key, block);
    if (actual != expected) ++mismatches;
    EXPECT_EQ(hex(actual), hex(expected)) << "key " << hex(key) << " block " << hex(block);
  }
}

// The key 01 01 01 01 01 01 01 01 gives sixteen all-zero round keys, so the
// full cipher under it is sixteen of our transforms, each followed by an
// exchange of halves, and one exchange more at the end. That ties the
// product's transform (permutations, expansion and every S-box entry) to
// libcrypto directly. The test also proves that the blocks it used fed every
// one of the 8 x 64 S-box inputs.
TEST(EntryCodecReference, TransformAgreesWithLibcryptoUnderZeroRoundKeys) {
  const Block zeroKey{1, 1, 1, 1, 1, 1, 1, 1};
  std::mt19937_64 random(7);
  bool visited[8][64] = {};
  int mismatches = 0;
  for (int i = 0; i < 1000 && mismatches < 5; ++i) {
    const Block block = randomBlock(random);
    Block state = block;
    for (int round = 0; round < 16; ++round) {
      for (const ref::SBoxVisit& v : ref::zeroKeyRoundVisits(state)) visited[v.box][v.input] = true;
      state = ref::exchangeHalves(productTransform(state));
    }
    state = ref::exchangeHalves(state);
    const Block expected = libcryptoEncrypt(zeroKey, block);
    if (state != expected) ++mismatches;
    EXPECT_EQ(hex(state), hex(expected)) << "block " << hex(block);
  }
  for (int box = 0; box < 8; ++box)
    for (int input = 0; input < 64; ++input) EXPECT_TRUE(visited[box][input]) << "S" << box + 1 << " input " << input;
}

// Block by block against the reference round. A wrong table entry shows up
// as an S-box input for which every block that fed it came out wrong; the
// failure names those inputs (box, row, column).
TEST(EntryCodecReference, TransformAgreesWithReferenceRound) {
  std::mt19937_64 random(11);
  int fed[8][64] = {}, wrong[8][64] = {};
  int mismatches = 0;
  for (int i = 0; i < 20000; ++i) {
    const Block block = randomBlock(random);
    const bool differs = productTransform(block) != ref::zeroKeyRound(block);
    mismatches += differs;
    for (const ref::SBoxVisit& v : ref::zeroKeyRoundVisits(block)) {
      ++fed[v.box][v.input];
      wrong[v.box][v.input] += differs;
    }
  }
  std::string suspects;
  for (int box = 0; box < 8; ++box)
    for (int x = 0; x < 64; ++x)
      if (fed[box][x] > 0 && wrong[box][x] == fed[box][x])
        suspects += " S" + std::to_string(box + 1) + "(row " + std::to_string((x >> 4 & 2) | (x & 1)) + ", column " +
                    std::to_string(x >> 1 & 15) + ")";
  EXPECT_EQ(mismatches, 0) << "entries that every differing block fed:" << suspects;
}

// The shuffle and its substitution of byte 7 against the design tables file:
// every output byte's source, and the substitution of all 256 values (the
// pairs listed there are exchanged, every other value stays).
TEST(EntryCodecReference, ShuffleAgreesWithTheDesignTables) {
  if (!design_tables::Text()) GTEST_SKIP() << "design tables file absent: " << design_tables::Path();
  const std::string section = design_tables::Section("Entry and name codec");
  const design_tables::Table shuffle = design_tables::FindTable(section, "Output", 9);
  const design_tables::Table pairs = design_tables::FindTable(section, "Value", 4);
  ASSERT_EQ(shuffle.size(), 2u) << "shuffle table not found";
  ASSERT_EQ(pairs.size(), 8u) << "substitution table not found";

  auto byteValue = [](const std::string& cell) { return static_cast<uint8_t>(std::stoul(cell, nullptr, 16)); };
  uint8_t substitution[256];
  for (int v = 0; v < 256; ++v) substitution[v] = static_cast<uint8_t>(v);
  for (size_t r = 1; r < pairs.size(); ++r)
    for (size_t c = 0; c < 4; c += 2) substitution[byteValue(pairs[r][c])] = byteValue(pairs[r][c + 1]);

  Block in{};
  for (int v = 0; v < 256; ++v) {
    for (int k = 0; k < 7; ++k) in[k] = static_cast<uint8_t>(0x10 * (k + 1) + v % 7);
    in[7] = static_cast<uint8_t>(v);
    Block out{};
    EntryCodec::shuffleBlock(in.data(), out.data());
    for (int k = 0; k < 8; ++k) {
      const std::string& source = shuffle[1][k + 1];
      ASSERT_EQ(shuffle[0][k + 1], "o" + std::to_string(k));
      ASSERT_EQ(source.substr(0, 1), "s");
      const int from = source[1] - '0';
      const uint8_t expected = source.find("substitution") != std::string::npos ? substitution[in[from]] : in[from];
      EXPECT_EQ(out[k], expected) << "output byte " << k << " for byte 7 = " << v;
    }
    Block back{};
    EntryCodec::unshuffleBlock(out.data(), back.data());
    EXPECT_EQ(back, in);
  }
}

// The mixed cipher's choice of transformed, copied and shuffled blocks, for
// every cycle, over 200 blocks, against a model written from the rule: the
// first 20 blocks and every multiple of the cycle are transformed; among the
// others, the 8th is shuffled and then every 7th after it.
TEST(EntryCodecReference, MixedCipherBlockPatternForEveryCycle) {
  const std::map<int, uint32_t> cycles = {{1, 1},  {2, 1},  {3, 4},  {4, 5},  {5, 14},
                                          {6, 15}, {7, 22}, {8, 23}, {9, 24}, {10, 25}};
  constexpr uint32_t kBlocks = 200;
  std::vector<uint8_t> src = NoiseBytes(kBlocks * 8, 5), dst(src.size());
  auto kinds = [&] {
    std::string k;
    for (uint32_t c = 0; c < kBlocks; ++c) {
      Block in, out, shuffled{};
      std::memcpy(in.data(), &src[8 * c], 8);
      std::memcpy(out.data(), &dst[8 * c], 8);
      EntryCodec::shuffleBlock(in.data(), shuffled.data());
      k += out == ref::zeroKeyRound(in) ? 'T' : out == shuffled ? 'S' : out == in ? '.' : '?';
    }
    return k;
  };
  for (const auto& [digits, cycle] : cycles) {
    std::string expected;
    uint32_t untransformed = 0;
    for (uint32_t c = 0; c < kBlocks; ++c) {
      if (c < 20 || c % cycle == 0) {
        expected += 'T';
        continue;
      }
      ++untransformed;
      expected += untransformed >= 8 && (untransformed - 8) % 7 == 0 ? 'S' : '.';
    }
    EntryCodec::decodeMixed(src.data(), static_cast<uint32_t>(src.size()), dst.data(), digits);
    EXPECT_EQ(kinds(), expected) << "digits " << digits;
  }
  EntryCodec::decodeHead(src.data(), static_cast<uint32_t>(src.size()), dst.data());
  EXPECT_EQ(kinds(), std::string(20, 'T') + std::string(kBlocks - 20, '.'));
}

// Entries enciphered by the reference come out of readEntry as they went in:
// the 100-byte head-ciphered entry of a kind that was seen damaged, and mixed
// entries long enough to have shuffled blocks.
TEST(EntryCodecReference, ReadEntryDeciphersWhatTheReferenceEnciphered) {
  auto substitute = [](uint8_t v) {
    const uint8_t pairs[7][2] = {{0x00, 0x2B}, {0x01, 0x68}, {0x48, 0x77}, {0x60, 0xFF},
                                 {0x6C, 0x80}, {0xB9, 0xC0}, {0xEB, 0xFE}};
    for (const auto& p : pairs) {
      if (v == p[0]) return p[1];
      if (v == p[1]) return p[0];
    }
    return v;
  };
  // Encipher: transformed blocks as in the model above; a shuffled block is
  // stored so that the shuffle gives the plain block back.
  auto encipher = [&](const std::vector<uint8_t>& plain, bool mixed, uint32_t cycle) {
    std::vector<uint8_t> out(plain);
    uint32_t untransformed = 0;
    for (uint32_t c = 0; c < plain.size() / 8; ++c) {
      Block b;
      std::memcpy(b.data(), &plain[8 * c], 8);
      Block e = b;
      if (c < 20 || (mixed && c % cycle == 0)) {
        e = ref::zeroKeyRound(b);
      } else if (mixed && ++untransformed >= 8 && (untransformed - 8) % 7 == 0) {
        e = {b[3], b[4], b[5], b[0], b[1], b[6], b[2], substitute(b[7])};
      }
      std::memcpy(&out[8 * c], e.data(), 8);
    }
    return out;
  };
  struct Case {
    const char* name;
    uint8_t flags;
    uint32_t length;
    uint32_t cycle;
  };
  const std::vector<Case> cases = {
      {"model.act", F::kFlagHead, 104, 1},
      {"mixed99.bmp", F::kFlagMixed, 96, 1},        // 2 digits: every block transformed
      {"mixed2000.bmp", F::kFlagMixed, 2000, 5},    // 4 digits
      {"mixed50000.bmp", F::kFlagMixed, 50000, 14}  // 5 digits
  };
  std::vector<uint8_t> records, data;
  std::map<std::string, std::vector<uint8_t>> plains;
  for (const Case& c : cases) {
    std::vector<uint8_t> plain = NoiseBytes(c.length, c.length);
    plains[c.name] = plain;
    std::vector<uint8_t> stored = encipher(plain, c.flags == F::kFlagMixed, c.cycle);
    v2Record(records, c.name, c.length, c.length, c.length * 2, c.flags, static_cast<uint32_t>(data.size()));
    data.insert(data.end(), stored.begin(), stored.end());
  }
  auto archive = load(withTable(0x200, static_cast<uint32_t>(cases.size()), v2Table(records), data));
  ASSERT_NE(archive, nullptr);
  for (ArchiveEntry entry : archive->entries()) {
    std::vector<uint8_t> out;
    ASSERT_TRUE(archive->readEntry(entry, out));
    const std::vector<uint8_t>& plain = plains.at(std::string(entry.key.view()));
    ASSERT_EQ(out.size(), plain.size());
    size_t firstWrong = std::mismatch(out.begin(), out.end(), plain.begin()).first - out.begin();
    EXPECT_EQ(firstWrong, plain.size()) << entry.key.view() << ": first wrong byte";
  }
}

// Version-1 names of every accepted version and of every length a key holds,
// in fields framed by hand: two leading and four trailing bytes that must be
// skipped, and bytes after the terminating zero that must be ignored.
TEST(EntryCodecReference, VersionOneNamesOfEveryVersionAndLength) {
  auto swap = [](uint8_t v) { return static_cast<uint8_t>(v << 4 | v >> 4); };
  std::mt19937 random(3);
  for (uint32_t version : {0x100u, 0x101u, 0x102u, 0x103u}) {
    std::vector<uint8_t> table;
    std::map<std::string, std::pair<uint8_t, uint32_t>> expected;  // key -> flags, packed size
    for (uint32_t length = 1; length <= ArchiveKey::kMaxNameLength; ++length) {
      std::string name;
      while (name.size() < length) {
        const char c = static_cast<char>(1 + random() % 255);
        if (c != '.') name += c;
      }
      const bool head = length >= 5 && length % 3 == 0;
      if (head) name.replace(length - 4, 4, length % 2 ? ".ACT" : ".gnd");
      std::string key = name;
      for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
      expected[key] = {static_cast<uint8_t>(head ? F::kFlagHead : F::kFlagMixed), length};

      std::vector<uint8_t> plain(name.begin(), name.end());
      plain.push_back(0);
      // Bytes behind the zero: whatever a writer left there.
      for (uint32_t k = 0; k < length % 11; ++k) plain.push_back(static_cast<uint8_t>(0x41 + k));
      std::vector<uint8_t> field;
      if (version == 0x100) {
        for (uint8_t b : plain) field.push_back(swap(b));
      } else {
        plain.resize((plain.size() + 7) / 8 * 8, 0x5A);
        field = {0xC3, 0x3C};
        for (size_t c = 0; c < plain.size(); c += 8) {
          Block b;
          std::memcpy(b.data(), &plain[c], 8);
          for (uint8_t v : ref::zeroKeyRound(b)) field.push_back(swap(v));
        }
        field.insert(field.end(), {0xDE, 0xAD, 0xBE, 0xEF});
      }
      appendFixed32(table, static_cast<uint32_t>(field.size()));
      table.insert(table.end(), field.begin(), field.end());
      appendFixed32(table, length + 2 * length + 715);  // packed + real + 715
      appendFixed32(table, length + 37579);             // stored + 37579
      appendFixed32(table, 2 * length);
      table.push_back(0);
      appendFixed32(table, 0);
    }
    auto archive = load(withTable(version, ArchiveKey::kMaxNameLength, table));
    ASSERT_NE(archive, nullptr) << std::hex << version;
    std::map<std::string, std::pair<uint8_t, uint32_t>> actual;
    for (const ArchiveEntry& e : archive->entries()) actual[std::string(e.key.view())] = {e.flags, e.packedSize};
    EXPECT_EQ(actual.size(), expected.size()) << std::hex << version;
    for (const auto& [key, value] : expected) {
      auto it = actual.find(key);
      if (it == actual.end()) {
        ADD_FAILURE() << "version " << std::hex << version << std::dec << ": name of " << key.size()
                      << " bytes not read back";
        continue;
      }
      EXPECT_EQ(it->second, value) << "version " << std::hex << version << std::dec << ", name of " << key.size()
                                   << " bytes";
    }
  }
}

}  // namespace
