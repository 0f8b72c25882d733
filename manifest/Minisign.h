#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Signatures in the minisign format: Ed25519 keys with an 8-byte key id, and
// signature files of four lines,
//
//   untrusted comment: TEXT
//   base64( algorithm(2) key id(8) signature(64) )
//   trusted comment: TEXT
//   base64( global signature(64) )
//
// where the algorithm is "Ed" (the signature covers the file itself) or "ED"
// (it covers the file's 64-byte BLAKE2b hash), and the global signature
// covers the signature bytes followed by the trusted comment's text, so the
// trusted comment cannot be changed either. All cryptography is libsodium's.
namespace minisign {

using KeyId = std::array<uint8_t, 8>;

struct PublicKey {
  KeyId keyId{};
  std::array<uint8_t, 32> key{};
};

// A secret key stored without a password (made with minisign -G -W).
struct SecretKey {
  KeyId keyId{};
  std::array<uint8_t, 64> key{};
};

// The key id as minisign prints it: 16 upper-case hex digits, last byte first.
std::string KeyIdText(const KeyId& id);

// A public key from its base64 line (the second line of its .pub file) or
// from the whole .pub file; nullopt with a reason for anything else.
std::optional<PublicKey> ParsePublicKey(std::string_view text, std::string* error);

// A secret key from the text of its key file. A key file protected by a
// password is refused (its reason says so), as is one whose checksum fails.
std::optional<SecretKey> ParseSecretKey(std::string_view text, std::string* error);

enum class Verdict {
  kGood,
  kMalformed,    // not a signature file in this format
  kOtherKey,     // made with a key whose id is not the trusted key's
  kBadSignature  // the signature or the global signature does not verify
};

struct Verification {
  Verdict verdict = Verdict::kMalformed;
  std::string trustedComment;  // when good
  std::string reason;          // when not
};

// Checks `signatureFile` (its text) for `message` against `key`.
Verification Verify(const PublicKey& key, const uint8_t* message, size_t size, std::string_view signatureFile);

// The text of a prehashed ("ED") signature file for `message`.
std::string Sign(const SecretKey& key, const uint8_t* message, size_t size, const std::string& untrustedComment,
                 const std::string& trustedComment);

}  // namespace minisign
