#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

// A table's zlib stream inflated into a caller's buffer a slice at a time,
// for a reader that parses each slice while it is still in the cache. A large
// table is inflated on a helper thread, so that the caller parses one slice
// while the next is being inflated: inflation and parsing each take about as
// long, and two cores halve their sum. A small table (or a system that will
// not start a thread) is inflated on the caller's thread, one slice per
// call of next().
//
// The whole stream must inflate cleanly, and into the buffer: a stream that
// ends early, is damaged or would inflate past the buffer fails.
//
// The object is used from one thread; the helper is internal and is stopped
// and joined by the destructor. The stream and the buffer must outlive it.
class TableInflation {
 public:
  enum class State {
    kRunning,  // more bytes may come
    kEnded,    // the stream ended cleanly; every byte is inflated
    kFailed,   // inflation failed; zlibCode() says why
  };

  // `stream` holds `length` bytes of zlib stream; `out` has room for
  // `capacity` bytes. Tables from `kHelperFrom` bytes of capacity on get the
  // helper thread when the system has two cores.
  TableInflation(const uint8_t* stream, uint32_t length, uint8_t* out, size_t capacity);
  ~TableInflation();
  TableInflation(const TableInflation&) = delete;
  TableInflation& operator=(const TableInflation&) = delete;

  static constexpr size_t kHelperFrom = size_t{4} << 20;

  // Returns once more than `*inflated` bytes are in the buffer or the state
  // is no longer kRunning, with the count of bytes inflated so far in
  // `*inflated`. Each byte below that count stays as it is.
  State next(size_t* inflated);

  // The zlib result that failed the inflation (Z_BUF_ERROR for a stream
  // that stops short or does not fit the buffer); Z_OK otherwise.
  int zlibCode() const { return zlibCode_; }

  // Whether a helper thread inflates (for tests).
  bool onHelper() const { return helper_.joinable(); }

 private:
  struct Stream;
  // Inflates one slice; returns the state after it.
  State step();
  void runHelper();

  std::unique_ptr<Stream> stream_;
  uint8_t* const out_;
  const size_t capacity_;
  // Shared with the helper, under mutex_.
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t produced_ = 0;
  State state_ = State::kRunning;
  int zlibCode_ = 0;
  bool stop_ = false;
  std::thread helper_;
};
