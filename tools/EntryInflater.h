#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Inflates an entry's packed zlib stream piece by piece, so no buffer is ever
// sized from the real size a table claims: a hostile table can promise 4 GiB
// and still costs only one small piece of memory.
class EntryInflater {
 public:
  // Receives each inflated piece; returns false to stop (a write failed).
  using PieceSink = std::function<bool(const uint8_t* data, size_t length)>;

  struct Outcome {
    bool ok = false;          // a whole stream inflated to exactly `expected` bytes
    bool sinkFailed = false;  // the sink asked to stop; `fault` is empty then
    uint64_t produced = 0;    // bytes handed to the sink
    std::string fault;        // why the stream is bad, when it is
  };

  // Inflates `length` bytes of zlib stream. Inflation stops with a fault as
  // soon as the output passes `expected` bytes (the entry's real size), when
  // the stream is damaged, or when it ends before its end marker; a stream
  // that ends short of `expected` bytes is a fault too.
  static Outcome inflate(const uint8_t* data, uint32_t length, uint64_t expected, const PieceSink& sink);
};
