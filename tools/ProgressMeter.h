#pragma once

#include <cstdint>
#include <string>

#include "archive/ProgressSink.h"

// A one-line progress display on stderr for long work, redrawn in place. It
// draws only when stderr is a terminal, so scripts and pipes see nothing but
// the command's own output and its one-line failure reason.
class ProgressMeter : public ProgressSink {
 public:
  // `label` precedes the figures ("merging"). `enabled` defaults to whether
  // stderr is a terminal.
  explicit ProgressMeter(std::string label);
  ProgressMeter(std::string label, bool enabled);
  // Ends the line if anything was drawn.
  ~ProgressMeter() override;
  ProgressMeter(const ProgressMeter&) = delete;
  ProgressMeter& operator=(const ProgressMeter&) = delete;

  void progress(uint32_t done, uint32_t total) override;
  void update(uint64_t done, uint64_t total);

  // Ends the drawn line, so the next text on stderr starts on a line of its
  // own. Safe to call more than once.
  void finish();

 private:
  std::string label_;
  bool enabled_;
  bool drawn_ = false;
  int lastPermille_ = -1;
};
