// Signatures made by the minisign program verify here, and ours verify there.

#include "manifest/Minisign.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/MinisignTool.h"
#include "tests/support/Sandbox.h"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes exactly as on disk, so the message we verify is byte for byte the
// file minisign signed, with no line-end translation.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Verifies the file's whole content as raw bytes against the given signature text, the same path
// the manifest's own check takes.
minisign::Verification VerifyFile(const minisign::PublicKey& key, const fs::path& file, const std::string& signature) {
  std::string message = ReadText(file);
  return minisign::Verify(key, reinterpret_cast<const uint8_t*>(message.data()), message.size(), signature);
}

class Minisign : public ::testing::Test {
 protected:
  // Each test gets fresh keys made by the minisign program in its own sandbox; an empty key line
  // means key generation failed, usually because the tool is absent. The public key is parsed from
  // the key file, not from the line, so a later test can compare the two.
  void SetUp() override {
    keys = MakeMinisignKeys(box.path(), "publisher");
    ASSERT_FALSE(keys.publicKeyLine.empty()) << "minisign -G failed (is minisign installed?)";
    std::string error;
    auto parsed = minisign::ParsePublicKey(ReadText(keys.publicKey), &error);
    ASSERT_TRUE(parsed) << error;
    key = *parsed;
    file = box / "patch_manifest.txt";
    // Shaped like a manifest with serial 3 and a list digest of 64 zeros; the content only has to
    // stay fixed between signing and verifying.
    Sandbox::writeFile(file, std::string("serial 3\nlist 0 ") + std::string(64, '0') + "\n");
  }

  Sandbox box;
  MinisignKeys keys;
  minisign::PublicKey key;
  fs::path file;
};

TEST_F(Minisign, BothSignatureKindsFromMinisignVerify) {
  // Both signature kinds are checked against the same key and file; MinisignSign overwrites the
  // .minisig file each round.
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    ASSERT_TRUE(MinisignSign(keys, file, legacy, "serial 3 of the manifest"));
    std::string signature = ReadText(box / "patch_manifest.txt.minisig");
    // The second line of a minisign signature file starts with its algorithm prefix, so this
    // proves the tool really made the requested kind.
    EXPECT_NE(signature.find(legacy ? "\nRW" : "\nRU"), std::string::npos) << signature;
    minisign::Verification result = VerifyFile(key, file, signature);
    EXPECT_EQ(result.verdict, minisign::Verdict::kGood) << result.reason;
    EXPECT_EQ(result.trustedComment, "serial 3 of the manifest");
    // The key line alone parses to the same key.
    std::string error;
    auto fromLine = minisign::ParsePublicKey(keys.publicKeyLine, &error);
    ASSERT_TRUE(fromLine) << error;
    EXPECT_EQ(fromLine->key, key.key);
  }
}

// One good signature and one from a second key over the same file, then each case alters a single
// thing and must fail with a specific verdict.
TEST_F(Minisign, AnyChangeOrAnotherKeyIsRefused) {
  ASSERT_TRUE(MinisignSign(keys, file, false, "trusted words"));
  const std::string signature = ReadText(box / "patch_manifest.txt.minisig");
  MinisignKeys other = MakeMinisignKeys(box.path(), "other");
  ASSERT_FALSE(other.publicKeyLine.empty());
  // This overwrites the .minisig file, which is why the first signature was read into `signature`
  // beforehand.
  ASSERT_TRUE(MinisignSign(other, file));
  const std::string otherSignature = ReadText(box / "patch_manifest.txt.minisig");

  auto replaced = [&](std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  // A minisign signature has four lines: untrusted comment, signature, trusted comment, global
  // signature. getline drops the line ends.
  std::string lines[4];
  {
    std::istringstream in(signature);
    for (std::string& line : lines) std::getline(in, line);
  }
  // One bit of the signature, flipped through its base64 text.
  std::string flipped = lines[1];
  // Swapping 'A' and 'B' changes only the low bit of one base64 digit, so the signature stays well
  // formed but wrong.
  flipped[20] = flipped[20] == 'A' ? 'B' : 'A';

  struct Case {
    const char* what;
    std::string message;
    std::string signature;
    minisign::Verdict verdict;
  };
  const std::string message = ReadText(file);
  const Case cases[] = {
      {"changed file", replaced(message, "serial 3", "serial 9"), signature, minisign::Verdict::kBadSignature},
      {"changed trusted comment", message, replaced(signature, "trusted words", "trusted wordz"),
       minisign::Verdict::kBadSignature},
      {"changed signature", message, replaced(signature, lines[1], flipped), minisign::Verdict::kBadSignature},
      {"another key", message, otherSignature, minisign::Verdict::kOtherKey},
      {"empty", message, "", minisign::Verdict::kMalformed},
      {"three lines", message, lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n", minisign::Verdict::kMalformed},
      {"not base64", message, replaced(signature, lines[3], "@@@@"), minisign::Verdict::kMalformed},
      {"unknown algorithm", message, replaced(signature, lines[1], "RX" + lines[1].substr(2)),
       minisign::Verdict::kMalformed},
  };
  for (const Case& c : cases) {
    minisign::Verification result =
        minisign::Verify(key, reinterpret_cast<const uint8_t*>(c.message.data()), c.message.size(), c.signature);
    EXPECT_EQ(result.verdict, c.verdict) << c.what << ": " << result.reason;
  }
  // Untouched, it still verifies: the cases above failed for their change.
  EXPECT_EQ(VerifyFile(key, file, signature).verdict, minisign::Verdict::kGood);
}

TEST_F(Minisign, OurSignatureVerifiesWithMinisign) {
  std::string error;
  // The secret key is read from minisign's own key file, so a matching key id shows both parsers
  // agree on the key pair.
  auto secret = minisign::ParseSecretKey(ReadText(keys.secretKey), &error);
  ASSERT_TRUE(secret) << error;
  EXPECT_EQ(secret->keyId, key.keyId);
  std::string message = ReadText(file);
  std::string signature = minisign::Sign(*secret, reinterpret_cast<const uint8_t*>(message.data()), message.size(),
                                         "made by the test", "timestamp:0\tserial:3");
  // Written where minisign looks for it, the file name plus ".minisig", so the external tool
  // checks our output.
  Sandbox::writeFile(box / "patch_manifest.txt.minisig", signature);
  EXPECT_TRUE(MinisignVerifies(keys, file)) << signature;
  EXPECT_EQ(VerifyFile(key, file, signature).verdict, minisign::Verdict::kGood);
}

TEST_F(Minisign, KeysThatCannotBeUsedAreRefused) {
  std::string error;
  std::string secretText = ReadText(keys.secretKey);
  // A damaged secret key fails its checksum.
  std::istringstream in(secretText);
  std::string comment, line;
  std::getline(in, comment);
  std::getline(in, line);
  std::string damaged = line;
  // Index 100 lies inside the base64 key data; the one-bit change keeps the line decodable, so
  // only the checksum can catch it.
  damaged[100] = damaged[100] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(minisign::ParseSecretKey(comment + "\n" + damaged + "\n", &error));
  // A key stored under a password (KDF bytes set) is refused with a reason.
  std::string encrypted = line;
  encrypted[3] = 'B';  // the low bits of the first KDF algorithm byte
  EXPECT_FALSE(minisign::ParseSecretKey(comment + "\n" + encrypted + "\n", &error));
  EXPECT_NE(error.find("password"), std::string::npos) << error;
  MinisignKeys protectedKeys = MakeMinisignKeysWithPassword(box.path(), "protected", "secret words");
  ASSERT_FALSE(protectedKeys.publicKeyLine.empty()) << "minisign -G with a password failed";
  error.clear();
  EXPECT_FALSE(minisign::ParseSecretKey(ReadText(protectedKeys.secretKey), &error));
  EXPECT_NE(error.find("password"), std::string::npos) << error;
  // A truncated key, a secret key file given as a public key, and a key line with a trailing line
  // end show where the public-key parser draws its line.
  EXPECT_FALSE(minisign::ParsePublicKey("RWQ", &error));
  EXPECT_FALSE(minisign::ParsePublicKey(secretText, &error));
  EXPECT_TRUE(minisign::ParsePublicKey(keys.publicKeyLine + "\n", &error)) << error;
}

}  // namespace
