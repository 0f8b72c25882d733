/*
 * Inflates a zlib stream through one fixed 64 KiB buffer and hands each filled piece to the
 * caller's sink. The loop stops with a fault when the output would pass the expected size, when
 * zlib reports damage, or when the input runs out before the end marker. It also stops when the
 * sink refuses a piece. A stream that ends short of the expected size is also a fault.
 */
#include "tools/EntryInflater.h"

#include <zlib.h>

#include <array>

namespace {

// Ends the stream however inflate() left.
struct InflateGuard {
  z_stream* stream;
  // Runs on every return after inflateInit has succeeded.
  ~InflateGuard() { inflateEnd(stream); }
};

}  // namespace

EntryInflater::Outcome EntryInflater::inflate(const uint8_t* data, uint32_t length, uint64_t expected,
                                              const PieceSink& sink) {
  Outcome outcome;
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) {
    outcome.fault = "zlib cannot start inflating";
    return outcome;
  }
  InflateGuard guard{&stream};
  stream.next_in = const_cast<Bytef*>(data);
  stream.avail_in = length;
  std::array<uint8_t, 64 * 1024> piece;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    stream.next_out = piece.data();
    stream.avail_out = static_cast<uInt>(piece.size());
    rc = ::inflate(&stream, Z_NO_FLUSH);
    size_t got = piece.size() - stream.avail_out;
    if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR) {
      outcome.fault = std::string("damaged zlib stream") + (stream.msg ? std::string(": ") + stream.msg : "");
      return outcome;
    }
    // Compares against the bytes still allowed rather than summing, so nothing can overflow: with
    // expected 10, produced 8 and got 5, 5 > 2 is a fault.
    if (got > expected - outcome.produced) {
      outcome.fault = "inflates to more than its real size " + std::to_string(expected);
      return outcome;
    }
    if (got > 0) {
      if (!sink(piece.data(), got)) {
        outcome.sinkFailed = true;
        return outcome;
      }
      outcome.produced += got;
    }
    // Z_BUF_ERROR means zlib can make no progress, and Z_OK with no output and no input left means
    // the stream was cut short.
    if (rc == Z_BUF_ERROR || (rc == Z_OK && got == 0 && stream.avail_in == 0)) {
      outcome.fault = "zlib stream ends early after " + std::to_string(outcome.produced) + " of " +
                      std::to_string(expected) + " bytes";
      return outcome;
    }
  }
  if (outcome.produced != expected) {
    outcome.fault = "inflates to " + std::to_string(outcome.produced) + " bytes, real size " + std::to_string(expected);
    return outcome;
  }
  outcome.ok = true;
  return outcome;
}
