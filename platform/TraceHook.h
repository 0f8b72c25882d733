#pragma once

#include <functional>
#include <string_view>

// The one diagnostic channel of the program. Lower layers translate errno,
// zlib codes and CURLcode into a line of text here and never print on their
// own. By default the texts are dropped; a front end (or a test) may install a
// sink to see them. Safe to call from any thread; the sink must be installed
// before any worker thread starts.
void TraceHook(const char* format, ...) __attribute__((format(printf, 1, 2)));

using TraceSink = std::function<void(std::string_view line)>;

// Installs the sink that receives every traced line (an empty function drops
// them again). Not thread-safe against concurrent TraceHook calls.
void SetTraceSink(TraceSink sink);
