#include "archive/EntryCheck.h"

#include <zlib.h>

#include <memory>

#include "archive/ArchiveFile.h"
#include "archive/ProgressSink.h"

namespace {

// Inflates `packed` and counts the bytes; empty when it yields exactly
// `realSize` bytes.
std::string InflateProblem(const std::vector<uint8_t>& packed, uint32_t realSize) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return "zlib cannot start";
  const std::unique_ptr<z_stream, int (*)(z_stream*)> inflating(&zs, inflateEnd);
  uint8_t window[64 * 1024];
  uint64_t produced = 0;
  zs.next_in = const_cast<Bytef*>(packed.data());
  zs.avail_in = static_cast<uInt>(packed.size());
  int status = Z_OK;
  while (status == Z_OK) {
    zs.next_out = window;
    zs.avail_out = sizeof window;
    status = inflate(&zs, Z_NO_FLUSH);
    produced += sizeof window - zs.avail_out;
    // More output than promised is damage already; stop counting.
    if (produced > realSize) return "inflates to more than its " + std::to_string(realSize) + " bytes";
    if (status == Z_BUF_ERROR && zs.avail_in == 0) return "its data ends before its zlib stream";
  }
  if (status != Z_STREAM_END) {
    return std::string("its zlib stream is damaged (") + (zs.msg != nullptr ? zs.msg : "error") + ")";
  }
  if (produced != realSize) {
    return "inflates to " + std::to_string(produced) + " bytes, not " + std::to_string(realSize);
  }
  return {};
}

}  // namespace

std::string EntryCheck::Problem(ArchiveFile& archive, const ArchiveEntry& entry) {
  ArchiveEntry copy = entry;
  std::vector<uint8_t> packed;
  if (!archive.readEntry(copy, packed)) return "its data lies outside the archive";
  return InflateProblem(packed, entry.realSize);
}

std::vector<EntryCheck::Damage> EntryCheck::DamagedEntries(ArchiveFile& archive, ProgressSink* sink) {
  std::vector<Damage> damaged;
  const std::vector<ArchiveEntry>& entries = archive.entries();
  const uint32_t total = static_cast<uint32_t>(entries.size());
  uint32_t done = 0;
  for (const ArchiveEntry& entry : entries) {
    if (entry.isFile()) {
      std::string problem = Problem(archive, entry);
      if (!problem.empty()) damaged.push_back({entry.key.name, std::move(problem)});
    }
    if (sink != nullptr) sink->progress(++done, total);
  }
  return damaged;
}
