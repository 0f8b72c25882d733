#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "package/PackageRecord.h"

// Builds resource packages: the record stream, gzip-compressed through zlib's
// gz interface. Used by the archive tool and by tests. Stateless; any thread.
class PackageWriter {
 public:
  // The decompressed record stream of `records`, in order. Records without a
  // length override whose name does not fit the length byte (more than 254
  // bytes) make it return nothing.
  [[nodiscard]] static std::optional<std::vector<uint8_t>> EncodeRecords(const std::vector<PackageRecord>& records);

  // Writes `stream` gzip-compressed to `packagePath`. The file is written
  // under a temporary name beside it and renamed at the end, so on failure
  // an existing file of that name is left as it was. Returns false on any
  // failure (reported through TraceHook).
  [[nodiscard]] static bool WriteCompressed(const std::filesystem::path& packagePath,
                                            const std::vector<uint8_t>& stream);

  // EncodeRecords then WriteCompressed.
  [[nodiscard]] static bool WriteRecords(const std::filesystem::path& packagePath,
                                         const std::vector<PackageRecord>& records);

  // Packs every directory and regular file below `root` (not `root` itself),
  // names relative to it joined with `separator`, each directory's record
  // before its contents, siblings in byte order of their names, then the end
  // record. File contents are streamed, not held whole. Fails, leaving
  // `packagePath` as it was, when `root` is not a directory, when something
  // below it is neither a directory nor a regular file (symlinks included),
  // when a name needs more than 254 bytes, when a file is 4 GiB or larger,
  // or on any read or write error.
  [[nodiscard]] static bool WriteTree(const std::filesystem::path& root, const std::filesystem::path& packagePath,
                                      char separator = '\\');
};
