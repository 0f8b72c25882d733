/*
 * Formats a traced line and hands it to the one sink, held in a function-local static built on
 * first use.
 */
#include "platform/TraceHook.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

namespace {
TraceSink& sink() {
  static TraceSink instance;
  return instance;
}
}  // namespace

void TraceHook(const char* format, ...) {
  TraceSink& out = sink();
  if (!out) return;
  char line[1024];
  va_list args;
  va_start(args, format);
  // A longer line is cut to 1023 bytes.
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  out(line);
}

void SetTraceSink(TraceSink newSink) { sink() = std::move(newSink); }
