/*
 * Computes SHA-256 digests with libsodium, either of a buffer in memory or of a file read in 256
 * KiB pieces, and converts digests to and from hex text. Each hashing function first calls
 * SodiumReady, which runs sodium_init once through a function-local static.
 */
#include "manifest/Digest.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/UniqueFd.h"

bool SodiumReady() {
  // The static is initialised once, even when several threads call this first. A failed init stays
  // false for the rest of the process.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

Sha256 Sha256Of(const uint8_t* data, size_t size) {
  Sha256 digest{};
  // When libsodium is unusable, the caller gets the zero-initialised array rather than an error.
  if (!SodiumReady()) return digest;
  crypto_hash_sha256(digest.data(), data, size);
  return digest;
}

std::optional<FileDigest> DigestFile(const std::string& path) {
  if (!SodiumReady()) return std::nullopt;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  // The checks use fstat on the open descriptor, not stat on the path, so the file checked is the
  // file read. Directories, FIFOs and devices are refused.
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::vector<uint8_t> piece(256 * 1024);
  FileDigest result;
  for (;;) {
    ssize_t n = ::read(fd.get(), piece.data(), piece.size());
    // A read interrupted by a signal is retried. Any other read failure abandons the whole digest.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    crypto_hash_sha256_update(&state, piece.data(), static_cast<unsigned long long>(n));
    // The size counts the bytes actually hashed, not st_size, so size and digest describe the same
    // content.
    result.size += static_cast<uint64_t>(n);
  }
  crypto_hash_sha256_final(&state, result.sha256.data());
  return result;
}

std::string HexOf(const Sha256& digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(64);
  for (uint8_t byte : digest) {
    // The high nibble comes first, so byte 0xA7 becomes "a7".
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 15]);
  }
  return text;
}

std::optional<Sha256> Sha256FromHex(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Sha256 digest{};
  for (size_t i = 0; i < 32; ++i) {
    int high = value(text[2 * i]);
    int low = value(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // For example, "3F" gives high 3 and low 15, which is byte 0x3F.
    digest[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return digest;
}
