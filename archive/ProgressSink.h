#pragma once

#include <cstdint>

// Receives the progress of a merge or a compaction. Called on the thread that
// runs the operation, after each entry. The base class ignores the values, so
// it doubles as the silent sink.
class ProgressSink {
 public:
  virtual ~ProgressSink();
  virtual void progress(uint32_t done, uint32_t total);
};
