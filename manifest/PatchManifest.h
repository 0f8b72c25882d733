#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/Digest.h"

// The patch manifest: a text file beside the patch list that pins the list
// and every patch file it names to a size and a SHA-256 digest, under a serial
// number that grows with each publication. Its lines, each ended by LF:
//
//   serial N                         N: decimal, 1 to 2^64 - 1
//   list SIZE SHA256                 the patch list file itself
//   NUMBER NAME SIZE SHA256          one per entry of the patch list
//
// NUMBER is the entry's patch number (signed 32-bit decimal), NAME its file
// name (no white space), SIZE decimal bytes, SHA256 64 lower-case hex digits.
// A name may appear more than once only with the same size and digest.
struct ManifestFile {
  int32_t number = 0;
  std::string name;
  uint64_t size = 0;
  Sha256 sha256{};
};

struct PatchManifest {
  static constexpr const char* kFileName = "patch_manifest.txt";
  static constexpr const char* kSignatureFileName = "patch_manifest.txt.minisig";
  // Bounds for what a client reads from a server.
  static constexpr size_t kMaxBytes = 16u << 20;
  static constexpr size_t kMaxNameBytes = 255;

  uint64_t serial = 0;
  uint64_t listSize = 0;
  Sha256 listSha256{};
  std::vector<ManifestFile> files;

  // Parses the text; nullopt with a one-line reason in `*error` for anything
  // that does not follow the format exactly.
  static std::optional<PatchManifest> Parse(std::string_view text, std::string* error);

  // The text, in the format above.
  std::string Format() const;

  // The line of `name`, or null.
  const ManifestFile* Find(std::string_view name) const;
};
