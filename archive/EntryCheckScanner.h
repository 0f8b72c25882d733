#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "archive/ArchiveEntry.h"

// Checks an archive patch's entries while its bytes arrive, so that little is
// left to check once the last byte is in.
//
// The table that says where each entry lies and what it must inflate to comes
// at the end of a patch, after the entries. So the scanner does not wait for
// it: it inflates the zlib streams that follow one another from the end of the
// header on, as far as the bytes have arrived, and notes where each one
// starts, how many bytes it takes and how many it yields (nothing inflated is
// kept). Once the table is read, an entry whose stream the scanner saw run
// cleanly to its end, within the entry's packed size and to exactly its real
// size, needs no second look (Vouches); every other entry (an enciphered one,
// one behind a gap or a damaged stream, one the scanner had not reached) is
// checked as before. The scanner stops at the first stream that does not
// inflate, so a damaged entry is always found by that later check and worded
// the same way.
//
// The scan runs on a helper thread that only takes processor time nobody else
// wants: on a real link the receiving thread mostly waits and the scan keeps
// up, while on a fast local one it yields to the transfer and the rest is
// checked afterwards. Where the system cannot be trusted to hold the helper
// to spare time, the helper steps aside by itself once the bytes come faster
// than any real link brings them (kFastestFollowed), or once they outrun it
// by kMostBehind: on such a transfer it would only compete with the receiving
// thread, and the check afterwards shares the rest among all processors. Each stream's output is counted up to 4 GiB
// (no entry can be larger), so no stream holds it for long past that.
class EntryCheckScanner {
 public:
  // A zlib stream found at `start` (a position in the archive): it ends after
  // `length` bytes and inflates to `inflated` bytes.
  struct Stream {
    uint32_t start = 0;
    uint32_t length = 0;
    uint64_t inflated = 0;
  };

  EntryCheckScanner();
  ~EntryCheckScanner();
  EntryCheckScanner(const EntryCheckScanner&) = delete;
  EntryCheckScanner& operator=(const EntryCheckScanner&) = delete;

  // When the helper steps aside: only if it cannot be held to spare time, or
  // whenever it is outrun (for callers that know it competes).
  enum class StepAside { kWithoutSpareTime, kWhenOutrun };
  // How far the bytes may run ahead of the scan before the helper steps aside.
  static constexpr uint64_t kMostBehind = 16u << 20;
  // The fastest arrival, in bytes per second, the helper follows when it may
  // step aside, judged over kRateWindow bytes at a time.
  static constexpr uint64_t kFastestFollowed = 256u << 20;
  static constexpr uint64_t kRateWindow = 16u << 20;

  // Scans the bytes at `buffer` on a helper thread as `available` grows. The
  // writer must store `available` with release order after the bytes below
  // it are written; the buffer must not move or change below `available`
  // until Stop. When no thread can be had, nothing is scanned (every entry
  // is then checked afterwards).
  void Start(const uint8_t* buffer, const std::atomic<uint64_t>& available,
             StepAside stepAside = StepAside::kWithoutSpareTime);
  // Ends the helper thread; what it found stays. Harmless when not started.
  void Stop();
  // Stops and forgets everything found: the buffer is to be filled again
  // from its first byte.
  void Reset();

  // Scans `buffer[0, available)` from where the previous call stopped, on the
  // caller's thread (the helper thread's loop uses it too). `available` never
  // shrinks between calls, short of Reset.
  void Scan(const uint8_t* buffer, uint64_t available);

  // True when `entry`, of an archive of `sourceSize` bytes, is sound by what
  // the scan saw: it is not enciphered, its stored bytes lie inside the
  // archive, and a stream found at its data inflated to exactly its real
  // size within its packed size. Call after Stop.
  bool Vouches(const ArchiveEntry& entry, uint32_t sourceSize) const;

  const std::vector<Stream>& streams() const { return streams_; }

 private:
  struct Inflater;
  // Scans as far as `available`, but returns once `budget` input bytes are
  // taken so a stop request is seen promptly.
  void ScanSome(const uint8_t* buffer, uint64_t available, uint64_t budget);

  std::unique_ptr<Inflater> inflater_;
  std::vector<Stream> streams_;
  uint64_t streamStart_;   // where the stream being inflated began
  uint64_t position_;      // the next byte to hand to zlib
  uint64_t inflated_ = 0;  // what the stream being inflated has yielded
  bool ended_ = false;     // a stream failed or ran past what an entry can be
  std::atomic<bool> stop_{false};
  std::thread thread_;
};
