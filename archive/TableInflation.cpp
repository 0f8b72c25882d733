/*
 * Drives one zlib inflate stream through step(), which inflates at most one slice into the
 * caller's buffer and publishes the byte count and state under mutex_. With a helper thread,
 * runHelper calls step until the stream stops or stop_ is set, signalling changed_ after each
 * slice, and next() waits for that signal. Without a helper, next() calls step itself, once per
 * call.
 */
#include "archive/TableInflation.h"

#include <zlib.h>

#include <algorithm>
#include <system_error>

namespace {

// Small enough to stay in the cache between inflating and parsing it.
constexpr size_t kSlice = 256 * 1024;

}  // namespace

struct TableInflation::Stream {
  z_stream zs{};
  bool started = false;
  ~Stream() {
    if (started) inflateEnd(&zs);
  }
};

TableInflation::TableInflation(const uint8_t* stream, uint32_t length, uint8_t* out, size_t capacity)
    : stream_(std::make_unique<Stream>()), out_(out), capacity_(capacity) {
  z_stream& zs = stream_->zs;
  if (inflateInit(&zs) != Z_OK) {
    state_ = State::kFailed;
    zlibCode_ = Z_MEM_ERROR;
    return;
  }
  stream_->started = true;
  zs.next_in = const_cast<Bytef*>(stream);
  zs.avail_in = length;
  zs.next_out = out;
  // The helper starts last, after the stream is fully set up, because it calls step at once.
  if (capacity < kHelperFrom || std::thread::hardware_concurrency() < 2) return;
  try {
    helper_ = std::thread([this] { runHelper(); });
  } catch (const std::system_error&) {
    // No helper: next() inflates on the caller's thread.
  }
}

TableInflation::~TableInflation() {
  // The helper sees stop_ only between slices, so this waits for at most one slice; the join comes
  // before stream_ is destroyed and inflateEnd runs.
  if (helper_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    helper_.join();
  }
}

TableInflation::State TableInflation::step() {
  z_stream& zs = stream_->zs;
  const size_t room = capacity_ - static_cast<size_t>(zs.next_out - out_);
  // For example, with capacity 600 KiB and 512 KiB produced, room is 88 KiB and only that much is
  // offered; the cast cannot truncate because the value is at most kSlice.
  zs.avail_out = static_cast<uInt>(std::min(room, kSlice));
  // No room left while the stream goes on: it inflates past the buffer.
  const int rc = room == 0 ? Z_BUF_ERROR : ::inflate(&zs, Z_NO_FLUSH);
  std::lock_guard<std::mutex> lock(mutex_);
  produced_ = static_cast<size_t>(zs.next_out - out_);
  if (rc == Z_STREAM_END) {
    state_ = State::kEnded;
  } else if (rc != Z_OK) {
    // Z_BUF_ERROR: the stream stopped short or inflates past the buffer.
    state_ = State::kFailed;
    // No dictionary is ever supplied here, so a stream that asks for one is reported as damaged
    // data.
    zlibCode_ = rc == Z_NEED_DICT ? Z_DATA_ERROR : rc;
  }
  return state_;
}

void TableInflation::runHelper() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_) return;
    }
    const State state = step();
    changed_.notify_one();
    if (state != State::kRunning) return;
  }
}

TableInflation::State TableInflation::next(size_t* inflated) {
  if (!helper_.joinable()) {
    if (state_ == State::kRunning) step();
    *inflated = produced_;
    return state_;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  // Waits for the count to differ from the one passed in, so the caller passes back the count from
  // its previous call.
  changed_.wait(lock, [&] { return produced_ != *inflated || state_ != State::kRunning; });
  *inflated = produced_;
  return state_;
}
