#include "archive/EntryCheck.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <system_error>
#include <thread>

#include "archive/Adler32.h"
#include "archive/ArchiveFile.h"
#include "archive/ArchiveFormat.h"
#include "archive/ArchiveSource.h"
#include "archive/EntryCheckScanner.h"
#include "archive/EntryCodec.h"
#include "archive/ProgressSink.h"

namespace {

// Inflates `packed` and counts the bytes; empty when it yields exactly
// `realSize` bytes and its checksum holds. The checksum is computed here
// rather than by zlib (which still reads it from the stream's end): most of
// the time of checking a large patch goes into it, and ours is faster.
std::string InflateProblem(const uint8_t* packed, uint32_t length, uint32_t realSize) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return "zlib cannot start";
  const std::unique_ptr<z_stream, int (*)(z_stream*)> inflating(&zs, inflateEnd);
#if ZLIB_VERNUM >= 0x1290
  const bool ownChecksum = inflateValidate(&zs, 0) == Z_OK;
#else
  const bool ownChecksum = false;
#endif
  uint32_t checksum = Adler32::kStart;
  uint8_t window[64 * 1024];
  uint64_t produced = 0;
  zs.next_in = const_cast<Bytef*>(packed);
  zs.avail_in = length;
  int status = Z_OK;
  while (status == Z_OK) {
    zs.next_out = window;
    zs.avail_out = sizeof window;
    status = inflate(&zs, Z_NO_FLUSH);
    const size_t got = sizeof window - zs.avail_out;
    produced += got;
    // More output than promised is damage already; stop counting.
    if (produced > realSize) return "inflates to more than its " + std::to_string(realSize) + " bytes";
    if (ownChecksum) checksum = Adler32::update(checksum, window, got);
    if (status == Z_BUF_ERROR && zs.avail_in == 0) return "its data ends before its zlib stream";
  }
  if (status != Z_STREAM_END) {
    return std::string("its zlib stream is damaged (") + (zs.msg != nullptr ? zs.msg : "error") + ")";
  }
  // The stream ends with its checksum, most significant byte first.
  if (ownChecksum) {
    const uint8_t* end = zs.next_in;
    const uint32_t stored = static_cast<uint32_t>(end[-4]) << 24 | static_cast<uint32_t>(end[-3]) << 16 |
                            static_cast<uint32_t>(end[-2]) << 8 | end[-1];
    if (stored != checksum) return "its zlib stream is damaged (incorrect data check)";
  }
  if (produced != realSize) {
    return "inflates to " + std::to_string(produced) + " bytes, not " + std::to_string(realSize);
  }
  return {};
}

// The same check as Problem, without the archive's shared buffers: the
// stored bytes come from the source and are deciphered into `scratch`.
std::string SharedProblem(ArchiveSource& source, const ArchiveEntry& entry, std::vector<uint8_t>& scratch) {
  namespace F = ArchiveFormat;
  if (entry.packedSize > entry.storedSize || entry.dataOffset > 0xFFFFFFFFu - F::kHeaderSize)
    return "its data lies outside the archive";
  const uint8_t* stored = source.read(entry.dataOffset + F::kHeaderSize, entry.storedSize);
  if (stored == nullptr) return "its data lies outside the archive";
  if ((entry.flags & (F::kFlagMixed | F::kFlagHead)) != 0) {
    if (scratch.size() < entry.storedSize) scratch.resize(entry.storedSize);
    if (entry.flags & F::kFlagMixed)
      EntryCodec::decodeMixed(stored, entry.storedSize, scratch.data(), EntryCodec::digitsOf(entry.packedSize));
    else
      EntryCodec::decodeHead(stored, entry.storedSize, scratch.data());
    stored = scratch.data();
  }
  return InflateProblem(stored, entry.packedSize, entry.realSize);
}

}  // namespace

std::string EntryCheck::Problem(ArchiveFile& archive, const ArchiveEntry& entry) {
  ArchiveEntry copy = entry;
  std::vector<uint8_t> packed;
  if (!archive.readEntry(copy, packed)) return "its data lies outside the archive";
  return InflateProblem(packed.data(), static_cast<uint32_t>(packed.size()), entry.realSize);
}

std::vector<EntryCheck::Damage> EntryCheck::DamagedEntries(ArchiveFile& archive, ProgressSink* sink) {
  std::vector<Damage> damaged;
  const std::vector<ArchiveEntry>& entries = archive.entries();
  const uint32_t total = static_cast<uint32_t>(entries.size());
  uint32_t done = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const ArchiveEntry& entry = entries[i];
    if (entry.isFile()) {
      std::string problem = Problem(archive, entry);
      if (!problem.empty()) damaged.push_back({entry.key.name, std::move(problem), i});
    }
    if (sink != nullptr) sink->progress(++done, total);
  }
  return damaged;
}

std::vector<EntryCheck::Damage> EntryCheck::DamagedEntriesShared(const ArchiveFile& archive, unsigned threads,
                                                                 ProgressSink* sink, const EntryCheckScanner* scanned) {
  const std::vector<ArchiveEntry>& entries = archive.entries();
  ArchiveSource* source = archive.source();
  std::vector<std::string> problems(entries.size());
  // What is left to inflate: file entries the scan did not vouch for.
  std::vector<char> pending(entries.size(), 0);
  uint64_t total = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const ArchiveEntry& e = entries[i];
    if (!e.isFile()) continue;
    if (scanned != nullptr && source != nullptr && scanned->Vouches(e, source->size())) continue;
    pending[i] = 1;
    total += e.packedSize;
  }
  // An entry that packs into no bytes at all is still checked (and found
  // damaged), so the count of entries decides, not the bytes.
  const bool anyPending = std::find(pending.begin(), pending.end(), 1) != pending.end();
  if (source == nullptr) {
    for (size_t i = 0; i < entries.size(); ++i)
      if (pending[i]) problems[i] = "its data lies outside the archive";
  } else if (anyPending) {
    // Entries are handed out one at a time, so a thread that draws large
    // entries does not hold the others up.
    std::atomic<size_t> next{0};
    std::atomic<uint64_t> done{0};
    const uint32_t shownTotal = static_cast<uint32_t>(std::min<uint64_t>(total, 0xFFFFFFFFu));
    // Every thread draws entries; the caller's thread also tells the sink,
    // a few times a second, how many bytes have been checked.
    auto work = [&](bool reports) {
      std::vector<uint8_t> scratch;
      auto lastReport = std::chrono::steady_clock::now();
      for (size_t i; (i = next.fetch_add(1)) < entries.size();) {
        if (!pending[i]) continue;
        problems[i] = SharedProblem(*source, entries[i], scratch);
        const uint64_t sum = done.fetch_add(entries[i].packedSize) + entries[i].packedSize;
        if (reports && sink != nullptr &&
            std::chrono::steady_clock::now() - lastReport >= std::chrono::milliseconds(100)) {
          lastReport = std::chrono::steady_clock::now();
          sink->progress(static_cast<uint32_t>(std::min<uint64_t>(sum, 0xFFFFFFFFu)), shownTotal);
        }
      }
    };
    std::vector<std::thread> helpers;
    try {
      for (unsigned t = 1; t < std::max(threads, 1u); ++t) helpers.emplace_back(work, false);
    } catch (const std::system_error&) {
      // Fewer helpers than asked for: the threads there are share the work.
    }
    work(true);
    for (std::thread& helper : helpers) helper.join();
    if (sink != nullptr) sink->progress(shownTotal, shownTotal);
  }
  std::vector<Damage> damaged;
  for (size_t i = 0; i < entries.size(); ++i)
    if (!problems[i].empty()) damaged.push_back({entries[i].key.name, std::move(problems[i]), i});
  return damaged;
}
