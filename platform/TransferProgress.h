#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Where a running transfer stands: `done` of `expected` bytes of `name` have
// arrived (or been read). The transport reports these numbers after every
// piece; the front ends word them (the status line) or use them directly
// (the terminal bar's rate and time left). `name` is only borrowed for the
// call that carries the report.
struct TransferProgress {
  std::string_view name;
  uint64_t done = 0;
  uint64_t expected = 0;

  // Whole percent, truncated toward zero, as the progress bar takes it. A
  // transfer expected empty counts as done (100); one that receives more
  // than it expected goes above 100.
  float Percent() const;
};

// The status line of a transfer, "NAME - DONE/TOTAL", cut to fit the status
// line like every other status text.
std::string TransferStatusLine(const TransferProgress& progress);
