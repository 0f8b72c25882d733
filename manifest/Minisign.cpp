/*
 * Implements minisign key parsing, signing and verification on libsodium's Ed25519 and BLAKE2b.
 * Lines and KeyLine pick out the base64 lines, FromBase64 decodes them strictly, and the resulting
 * fixed byte layouts are sliced by offset. Verify checks the key id, then the file signature, then
 * the global signature over the signature plus the trusted comment, in that order. Sign produces
 * the prehashed form that Verify accepts.
 */
#include "manifest/Minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

#include "manifest/Digest.h"

namespace minisign {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr uint8_t kLegacy[2] = {'E', 'd'};
constexpr uint8_t kPrehashed[2] = {'E', 'D'};
constexpr size_t kSignatureBytes = crypto_sign_BYTES;  // 64
constexpr size_t kPrehashBytes = 64;                   // BLAKE2b-512
// A comment line is bounded; minisign's own limit is about 1 KiB.
constexpr size_t kMaxLine = 8192;

std::optional<std::vector<uint8_t>> FromBase64(std::string_view text) {
  std::vector<uint8_t> out(text.size());
  size_t length = 0;
  const char* end = nullptr;
  // Decoding must consume the whole text: a parse that stops early, for example at a stray
  // character, leaves end short and is refused. The buffer of text.size() bytes is always at least
  // the decoded length.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

std::string ToBase64(const uint8_t* data, size_t size) {
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  // ENCODED_LEN counts the terminating NUL, which sodium_bin2base64 writes; strlen trims the
  // string back to the encoded characters.
  out.resize(std::strlen(out.c_str()));
  return out;
}

// Splits into lines at LF, dropping one CR before each LF; a last line
// without LF counts too.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // Stepping past a final LF ends the loop, so a trailing LF adds no empty last line; "a\n\nb\n"
    // gives "a", "" and "b".
    start = end + 1;
  }
  return lines;
}

// The base64 line of a key file: the second line when the text starts with
// an untrusted comment, else the text itself.
std::string_view KeyLine(std::string_view text) {
  std::vector<std::string_view> lines = Lines(text);
  if (lines.size() >= 2 && lines[0].substr(0, kUntrustedPrefix.size()) == kUntrustedPrefix) {
    return lines[1];
  }
  // Without the untrusted-comment header, only a one-line text is taken as the key line. Anything
  // longer gives an empty view, which the callers' size checks then refuse.
  return lines.size() == 1 ? lines[0] : std::string_view();
}

bool VerifyDetached(const uint8_t* signature, const uint8_t* message, size_t size, const PublicKey& key) {
  return crypto_sign_verify_detached(signature, message, size, key.key.data()) == 0;
}

}  // namespace

std::string KeyIdText(const KeyId& id) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  // The loop walks from the last byte down, so bytes 01 02 ... 08 print as "0807060504030201".
  for (size_t i = id.size(); i-- > 0;) {
    text.push_back(kDigits[id[i] >> 4]);
    text.push_back(kDigits[id[i] & 15]);
  }
  return text;
}

std::optional<PublicKey> ParsePublicKey(std::string_view text, std::string* error) {
  if (!SodiumReady()) {
    *error = "libsodium cannot be initialised";
    return std::nullopt;
  }
  std::optional<std::vector<uint8_t>> bytes = FromBase64(KeyLine(text));
  // algorithm "Ed", key id, public key
  if (!bytes || bytes->size() != 2 + 8 + 32 || std::memcmp(bytes->data(), kLegacy, 2) != 0) {
    *error = "not a minisign public key";
    return std::nullopt;
  }
  PublicKey key;
  std::memcpy(key.keyId.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, 32);
  return key;
}

std::optional<SecretKey> ParseSecretKey(std::string_view text, std::string* error) {
  if (!SodiumReady()) {
    *error = "libsodium cannot be initialised";
    return std::nullopt;
  }
  // algorithm "Ed", KDF algorithm, checksum algorithm "B2", KDF salt (32),
  // KDF limits (8 + 8), then key id (8), secret key (64), checksum (32).
  constexpr size_t kSize = 2 + 2 + 2 + 32 + 8 + 8 + 8 + 64 + 32;
  std::optional<std::vector<uint8_t>> bytes = FromBase64(KeyLine(text));
  // kSize is 158. Bytes 4 and 5 hold the checksum algorithm, which must be "B2".
  if (!bytes || bytes->size() != kSize || std::memcmp(bytes->data(), kLegacy, 2) != 0 || (*bytes)[4] != 'B' ||
      (*bytes)[5] != '2') {
    *error = "not a minisign secret key";
    return std::nullopt;
  }
  // Bytes 2 and 3 are the KDF algorithm; only zero, meaning the key is stored in the clear, is
  // accepted.
  if ((*bytes)[2] != 0 || (*bytes)[3] != 0) {
    *error = "the secret key is protected by a password; sign with minisign -S instead";
    return std::nullopt;
  }
  // The offset is 2+2+2+32+8+8 = 54. The secret key follows at 62, and the checksum at 126 runs to
  // the end at 158.
  const uint8_t* keynum = bytes->data() + 2 + 2 + 2 + 32 + 8 + 8;
  SecretKey key;
  std::memcpy(key.keyId.data(), keynum, 8);
  std::memcpy(key.key.data(), keynum + 8, 64);
  // The checksum covers the algorithm, the key id and the secret key; a key
  // stored without a password may carry an all-zero checksum instead.
  uint8_t covered[2 + 8 + 64];
  std::memcpy(covered, kLegacy, 2);
  std::memcpy(covered + 2, keynum, 8 + 64);
  uint8_t checksum[32];
  crypto_generichash(checksum, sizeof checksum, covered, sizeof covered, nullptr, 0);
  // Each buffer holding secret bytes is wiped as soon as it has served its purpose.
  sodium_memzero(covered, sizeof covered);
  const uint8_t* stored = keynum + 8 + 64;
  bool intact = sodium_is_zero(stored, 32) || sodium_memcmp(checksum, stored, 32) == 0;
  // Either way the key must be whole: its public half is what its seed gives.
  uint8_t publicKey[crypto_sign_PUBLICKEYBYTES];
  uint8_t derived[crypto_sign_SECRETKEYBYTES];
  // crypto_sign_seed_keypair reads only the first 32 bytes as the seed. Comparing all 64 derived
  // bytes therefore also checks the stored public half.
  crypto_sign_seed_keypair(publicKey, derived, key.key.data());
  intact = intact && sodium_memcmp(derived, key.key.data(), sizeof derived) == 0;
  sodium_memzero(derived, sizeof derived);
  sodium_memzero(bytes->data(), bytes->size());
  if (!intact) {
    // The local key is wiped before failing, so a rejected secret does not linger in memory.
    sodium_memzero(key.key.data(), key.key.size());
    *error = "the secret key is damaged (its checksum or its halves do not match)";
    return std::nullopt;
  }
  return key;
}

Verification Verify(const PublicKey& key, const uint8_t* message, size_t size, std::string_view signatureFile) {
  Verification result;
  if (!SodiumReady()) {
    result.reason = "libsodium cannot be initialised";
    return result;
  }
  std::vector<std::string_view> lines = Lines(signatureFile);
  // Exactly four lines are required; with the LF handling of Lines, a trailing LF still gives
  // four. Only the comment lines are capped at kMaxLine.
  if (lines.size() != 4 || lines[0].substr(0, kUntrustedPrefix.size()) != kUntrustedPrefix ||
      lines[2].substr(0, kTrustedPrefix.size()) != kTrustedPrefix || lines[0].size() > kMaxLine ||
      lines[2].size() > kMaxLine) {
    result.reason = "not a minisign signature file";
    return result;
  }
  std::optional<std::vector<uint8_t>> signature = FromBase64(lines[1]);
  std::optional<std::vector<uint8_t>> global = FromBase64(lines[3]);
  // The signature line must decode to 74 bytes (2 + 8 + 64) and the global line to 64.
  if (!signature || signature->size() != 2 + 8 + kSignatureBytes || !global || global->size() != kSignatureBytes) {
    result.reason = "not a minisign signature file";
    return result;
  }
  const uint8_t* algorithm = signature->data();
  bool prehashed = std::memcmp(algorithm, kPrehashed, 2) == 0;
  if (!prehashed && std::memcmp(algorithm, kLegacy, 2) != 0) {
    result.reason = "unknown signature algorithm";
    return result;
  }
  KeyId id;
  std::memcpy(id.data(), signature->data() + 2, 8);
  // A foreign key id is reported as kOtherKey before any cryptography, not as a bad signature.
  if (id != key.keyId) {
    result.verdict = Verdict::kOtherKey;
    result.reason = "signed with key " + KeyIdText(id) + ", not the trusted key " + KeyIdText(key.keyId);
    return result;
  }
  const uint8_t* signatureBytes = signature->data() + 10;
  bool good;
  if (prehashed) {
    uint8_t hash[kPrehashBytes];
    // For "ED", the signed message is the unkeyed 64-byte BLAKE2b hash of the file, the same hash
    // that Sign computes.
    crypto_generichash(hash, sizeof hash, message, size, nullptr, 0);
    good = VerifyDetached(signatureBytes, hash, sizeof hash, key);
  } else {
    good = VerifyDetached(signatureBytes, message, size, key);
  }
  if (!good) {
    result.verdict = Verdict::kBadSignature;
    result.reason = "the signature does not match the file";
    return result;
  }
  std::string_view trusted = lines[2].substr(kTrustedPrefix.size());
  // The global signature covers the 64 raw signature bytes, followed by the trusted comment's text
  // without its prefix or line end.
  std::vector<uint8_t> covered(signatureBytes, signatureBytes + kSignatureBytes);
  covered.insert(covered.end(), trusted.begin(), trusted.end());
  if (!VerifyDetached(global->data(), covered.data(), covered.size(), key)) {
    result.verdict = Verdict::kBadSignature;
    result.reason = "the trusted comment's signature does not match";
    return result;
  }
  result.verdict = Verdict::kGood;
  result.trustedComment = std::string(trusted);
  return result;
}

std::string Sign(const SecretKey& key, const uint8_t* message, size_t size, const std::string& untrustedComment,
                 const std::string& trustedComment) {
  // When libsodium is unusable, the result is an empty string rather than a signature file.
  if (!SodiumReady()) return {};
  uint8_t hash[kPrehashBytes];
  crypto_generichash(hash, sizeof hash, message, size, nullptr, 0);
  uint8_t signature[2 + 8 + kSignatureBytes];
  std::memcpy(signature, kPrehashed, 2);
  std::memcpy(signature + 2, key.keyId.data(), 8);
  // The Ed25519 signature goes at offset 10, after the 2-byte algorithm and the 8-byte key id;
  // this is the layout Verify slices.
  crypto_sign_detached(signature + 10, nullptr, hash, sizeof hash, key.key.data());
  std::vector<uint8_t> covered(signature + 10, signature + 10 + kSignatureBytes);
  covered.insert(covered.end(), trustedComment.begin(), trustedComment.end());
  uint8_t global[kSignatureBytes];
  crypto_sign_detached(global, nullptr, covered.data(), covered.size(), key.key.data());
  // Verify requires exactly four lines, so a comment that contains LF yields a file it rejects as
  // malformed.
  return std::string(kUntrustedPrefix) + untrustedComment + "\n" + ToBase64(signature, sizeof signature) + "\n" +
         std::string(kTrustedPrefix) + trustedComment + "\n" + ToBase64(global, sizeof global) + "\n";
}

}  // namespace minisign
