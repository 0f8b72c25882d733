#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "archive/ProgressSink.h"

// A one-line progress display on stderr for long work: bytes done of the
// total, the rate and the time left, redrawn in place four times a second
// and cleared when the work ends, so the terminal keeps only the command's
// own output. It draws only when stderr is a terminal, so scripts and pipes
// see nothing but the command's output and its one-line failure reason.
class ProgressMeter : public ProgressSink {
 public:
  // Seconds on a steady clock.
  using Clock = std::function<double()>;

  // `label` precedes the figures ("merging"). Enabled when stderr is a
  // terminal.
  explicit ProgressMeter(std::string label);
  // For tests: draws to `out` when `enabled`, timed by `now` (the steady
  // clock when empty).
  ProgressMeter(std::string label, bool enabled, std::FILE* out, Clock now = {});
  // Clears the line if anything was drawn.
  ~ProgressMeter() override;
  ProgressMeter(const ProgressMeter&) = delete;
  ProgressMeter& operator=(const ProgressMeter&) = delete;

  // `done` and `total` are bytes.
  void progress(uint32_t done, uint32_t total) override;
  void update(uint64_t done, uint64_t total);

  // Clears the drawn line, so the next text on stderr starts on an empty
  // line. Safe to call more than once; a later update draws again.
  void finish();

  // The figures as drawn: "12.0 MiB of 256.0 MiB, 85.3 MiB/s, 0:03 left".
  // `elapsed` is the time since the first update, in seconds.
  static std::string figures(uint64_t done, uint64_t total, double elapsed);

 private:
  static constexpr double kRedrawSeconds = 0.25;

  std::string label_;
  bool enabled_;
  std::FILE* out_;
  Clock now_;
  bool started_ = false;
  bool drawn_ = false;
  double start_ = 0;
  double lastDraw_ = 0;
};
