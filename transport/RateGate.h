#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>

// Holds what a transfer receives to an average rate by making the receiving
// thread wait before it takes more: while it waits nothing is read from the
// socket, so the server is slowed by the connection itself. A rate of 0
// passes everything at once.
class RateGate {
 public:
  explicit RateGate(uint64_t bytesPerSecond) : rate_(bytesPerSecond), start_(std::chrono::steady_clock::now()) {}

  void Pass(size_t bytes) {
    if (rate_ == 0) return;
    passed_ += bytes;
    const auto due = start_ + std::chrono::nanoseconds(static_cast<int64_t>(static_cast<long double>(passed_) * 1e9L /
                                                                            static_cast<long double>(rate_)));
    if (due > std::chrono::steady_clock::now()) std::this_thread::sleep_until(due);
  }

 private:
  uint64_t rate_;
  uint64_t passed_ = 0;
  std::chrono::steady_clock::time_point start_;
};
