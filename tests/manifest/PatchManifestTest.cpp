/*
 * Tests the patch manifest's text form: a manifest formats to an exact line layout and parses back
 * to the same text, the parser refuses every listed deviation with a nonempty reason, and the
 * digest helpers reproduce published SHA-256 results. The layout is a serial line, a list line
 * with size and digest, then one line per file with number, name, size and digest.
 */
#include "manifest/PatchManifest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "manifest/Digest.h"
#include "tests/support/Sandbox.h"

namespace {

const std::string kHash(64, 'a');
const std::string kOtherHash(64, 'b');

TEST(PatchManifest, FormatsAndParsesBack) {
  PatchManifest manifest;
  // The largest 64-bit value, so formatting and parsing must cover the full unsigned range.
  manifest.serial = 18446744073709551615ull;
  manifest.listSize = 42;
  manifest.listSha256 = *Sha256FromHex(kHash);
  manifest.files.push_back({1, "one.dpp", 100, *Sha256FromHex(kOtherHash)});
  // A negative number and a zero size are both valid file entries.
  manifest.files.push_back({-2, "two.pgz", 0, *Sha256FromHex(kHash)});
  std::string text = manifest.Format();
  EXPECT_EQ(text, "serial 18446744073709551615\nlist 42 " + kHash + "\n1 one.dpp 100 " + kOtherHash +
                      "\n-2 two.pgz 0 " + kHash + "\n");
  std::string error;
  auto parsed = PatchManifest::Parse(text, &error);
  ASSERT_TRUE(parsed) << error;
  EXPECT_EQ(parsed->Format(), text);
  ASSERT_NE(parsed->Find("two.pgz"), nullptr);
  EXPECT_EQ(parsed->Find("two.pgz")->number, -2);
  // Name lookup is case-sensitive: a differently cased name finds nothing.
  EXPECT_EQ(parsed->Find("TWO.pgz"), nullptr);
}

TEST(PatchManifest, RefusesAnythingOffTheFormat) {
  const std::string head = "serial 1\nlist 5 " + kHash + "\n";
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"no final line end", "serial 1\nlist 5 " + kHash},
      {"serial only", "serial 1\n"},
      {"serial 0", "serial 0\nlist 5 " + kHash + "\n"},
      {"serial with a sign", "serial +1\nlist 5 " + kHash + "\n"},
      {"serial past 64 bits", "serial 18446744073709551616\nlist 5 " + kHash + "\n"},
      {"leading zero", "serial 01\nlist 5 " + kHash + "\n"},
      {"two spaces", "serial  1\nlist 5 " + kHash + "\n"},
      {"carriage return", "serial 1\r\nlist 5 " + kHash + "\n"},
      {"upper-case digest", "serial 1\nlist 5 " + std::string(64, 'A') + "\n"},
      {"short digest", "serial 1\nlist 5 " + kHash.substr(1) + "\n"},
      {"list first", "list 5 " + kHash + "\nserial 1\n"},
      {"number past 32 bits", head + "2147483648 a.dpp 1 " + kHash + "\n"},
      {"missing size", head + "1 a.dpp " + kHash + "\n"},
      {"trailing field", head + "1 a.dpp 1 " + kHash + " x\n"},
      {"control byte in name", head + "1 a\x01.dpp 1 " + kHash + "\n"},
      {"empty line", head + "\n"},
      {"one name, two contents", head + "1 a.dpp 1 " + kHash + "\n2 a.dpp 1 " + kOtherHash + "\n"},
  };
  // Every case must fail and also explain why, so an error string is required.
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(PatchManifest::Parse(c.text, &error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
  // Listing a name twice is accepted when both lines agree; only differing contents under one name
  // are refused.
  std::string error;
  EXPECT_TRUE(PatchManifest::Parse(head + "1 a.dpp 1 " + kHash + "\n1 a.dpp 1 " + kHash + "\n", &error))
      << "one name listed twice with one content: " << error;
}

TEST(PatchManifest, DigestsMatchPublishedVectors) {
  // FIPS 180-2 examples.
  const std::string abc = "abc";
  EXPECT_EQ(HexOf(Sha256Of(reinterpret_cast<const uint8_t*>(abc.data()), abc.size())),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A null pointer with zero length is accepted and gives the digest of empty input.
  EXPECT_EQ(HexOf(Sha256Of(nullptr, 0)), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  Sandbox box;
  // A million bytes makes DigestFile read the file in more than one piece, and its reported size
  // must match the byte count.
  Sandbox::writeFile(box / "f", std::string(1000000, 'a'));
  auto digest = DigestFile((box / "f").string());
  ASSERT_TRUE(digest);
  EXPECT_EQ(digest->size, 1000000u);
  EXPECT_EQ(HexOf(digest->sha256), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  // Both a missing path and a directory give no digest instead of an empty-input digest.
  EXPECT_FALSE(DigestFile((box / "missing").string()));
  EXPECT_FALSE(DigestFile(box.path().string())) << "a directory is not a file";
}

}  // namespace
