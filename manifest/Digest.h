#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// SHA-256 digests, through libsodium.
using Sha256 = std::array<uint8_t, 32>;

// The digest of `size` bytes in memory.
Sha256 Sha256Of(const uint8_t* data, size_t size);

// A file's size and digest, read in pieces; nullopt when the file cannot be
// opened or read, or is not a regular file.
struct FileDigest {
  uint64_t size = 0;
  Sha256 sha256{};
};
std::optional<FileDigest> DigestFile(const std::string& path);

// 64 lower-case hex digits, and back (exactly 64 hex digits of either case).
std::string HexOf(const Sha256& digest);
std::optional<Sha256> Sha256FromHex(std::string_view text);

// Calls sodium_init once; false when libsodium cannot be used.
bool SodiumReady();
