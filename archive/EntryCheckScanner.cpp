#include "archive/EntryCheckScanner.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "archive/ArchiveFormat.h"
#include "platform/SpareTime.h"

namespace F = ArchiveFormat;

namespace {

// No entry can inflate to more than its 32-bit real size.
constexpr uint64_t kMostInflated = 0xFFFFFFFFu;
// Input handed to zlib at a time, and the work (input plus output bytes)
// after which the helper looks whether it is to stop.
constexpr uint64_t kInputPiece = 1u << 20;
constexpr uint64_t kWorkBetweenLooks = 4u << 20;
constexpr auto kIdleWait = std::chrono::microseconds(500);

}  // namespace

struct EntryCheckScanner::Inflater {
  z_stream zs{};
  bool ready = false;
  uint8_t window[64 * 1024];

  ~Inflater() {
    if (ready) inflateEnd(&zs);
  }
};

EntryCheckScanner::EntryCheckScanner()
    : inflater_(std::make_unique<Inflater>()), streamStart_(F::kHeaderSize), position_(F::kHeaderSize) {}

EntryCheckScanner::~EntryCheckScanner() { Stop(); }

void EntryCheckScanner::Start(const uint8_t* buffer, const std::atomic<uint64_t>& available, StepAside stepAside) {
  Stop();
  stop_.store(false, std::memory_order_relaxed);
  try {
    thread_ = std::thread([this, buffer, &available, stepAside] {
      // The helper runs only on processor time nobody else wants, so a fast
      // transfer is never slowed by it; where that cannot be promised, it
      // keeps out of the way of a transfer it cannot follow.
      const bool spareTimeOnly = RunOnSpareTimeOnly();
      const bool mayStepAside = stepAside == StepAside::kWhenOutrun || !spareTimeOnly;
      using Clock = std::chrono::steady_clock;
      constexpr auto kWindowAtFastest = std::chrono::microseconds(kRateWindow * 1000000 / kFastestFollowed);
      uint64_t markBytes = available.load(std::memory_order_acquire);
      Clock::time_point markTime = Clock::now();
      while (!stop_.load(std::memory_order_relaxed) && !ended_) {
        const uint64_t now = available.load(std::memory_order_acquire);
        if (mayStepAside) {
          if (now > position_ && now - position_ > kMostBehind) return;
          if (now - markBytes >= kRateWindow) {
            const Clock::time_point at = Clock::now();
            if (at - markTime < kWindowAtFastest) return;
            markBytes = now;
            markTime = at;
          }
        }
        if (now > position_) {
          ScanSome(buffer, now, kWorkBetweenLooks);
        } else {
          std::this_thread::sleep_for(kIdleWait);
        }
      }
    });
  } catch (const std::system_error&) {
    // No helper: every entry is checked once the patch is in.
  }
}

void EntryCheckScanner::Stop() {
  stop_.store(true, std::memory_order_relaxed);
  if (thread_.joinable()) thread_.join();
}

void EntryCheckScanner::Reset() {
  Stop();
  streams_.clear();
  streamStart_ = F::kHeaderSize;
  position_ = F::kHeaderSize;
  inflated_ = 0;
  ended_ = false;
  if (inflater_->ready) (void)inflateReset(&inflater_->zs);
}

void EntryCheckScanner::Scan(const uint8_t* buffer, uint64_t available) {
  while (!ended_ && position_ < available) ScanSome(buffer, available, kWorkBetweenLooks);
}

void EntryCheckScanner::ScanSome(const uint8_t* buffer, uint64_t available, uint64_t budget) {
  Inflater& in = *inflater_;
  if (!in.ready) {
    if (inflateInit(&in.zs) != Z_OK) {
      ended_ = true;
      return;
    }
    in.ready = true;
  }
  uint64_t work = 0;
  while (!ended_ && position_ < available && work < budget) {
    const uInt offered = static_cast<uInt>(std::min(available - position_, kInputPiece));
    in.zs.next_in = const_cast<Bytef*>(buffer + position_);
    in.zs.avail_in = offered;
    in.zs.next_out = in.window;
    in.zs.avail_out = sizeof in.window;
    const int status = inflate(&in.zs, Z_NO_FLUSH);
    const uint64_t used = offered - in.zs.avail_in;
    const uint64_t yielded = sizeof in.window - in.zs.avail_out;
    position_ += used;
    inflated_ += yielded;
    work += used + yielded;
    if (status == Z_STREAM_END) {
      const uint64_t length = position_ - streamStart_;
      if (streamStart_ <= 0xFFFFFFFFu && length <= 0xFFFFFFFFu) {
        streams_.push_back({static_cast<uint32_t>(streamStart_), static_cast<uint32_t>(length), inflated_});
      }
      // The next stream is taken to follow at once, as entries are written.
      streamStart_ = position_;
      inflated_ = 0;
      if (inflateReset(&in.zs) != Z_OK) ended_ = true;
    } else if (status == Z_BUF_ERROR) {
      break;  // the stream goes on past the bytes that have arrived
    } else if (status != Z_OK || inflated_ > kMostInflated) {
      ended_ = true;  // damaged, or not a stream: the check afterwards words it
    }
  }
}

bool EntryCheckScanner::Vouches(const ArchiveEntry& entry, uint32_t sourceSize) const {
  if ((entry.flags & (F::kFlagMixed | F::kFlagHead)) != 0) return false;
  if (entry.packedSize > entry.storedSize || entry.dataOffset > 0xFFFFFFFFu - F::kHeaderSize) return false;
  const uint32_t start = entry.dataOffset + F::kHeaderSize;
  if (!F::rangeInside(start, entry.storedSize, sourceSize)) return false;
  // Streams are found in order of their start.
  auto it = std::lower_bound(streams_.begin(), streams_.end(), start,
                             [](const Stream& s, uint32_t at) { return s.start < at; });
  if (it == streams_.end() || it->start != start) return false;
  return it->length <= entry.packedSize && it->inflated == entry.realSize;
}
