#pragma once

#include <functional>
#include <string_view>

// The one diagnostic channel of the program. Lower layers translate errno,
// zlib codes and CURLcode into a line of text here and never print on their
// own. By default the texts are dropped; a front end (or a test) may install a
// sink to see them. Safe to call from any thread; the sink must be installed
// before any worker thread starts.
// MinGW's printf archetype is Microsoft's unless the C99 one is named; the
// Windows build uses MinGW's C99 stdio, whose format is __MINGW_PRINTF_FORMAT.
#ifdef __MINGW_PRINTF_FORMAT
#define PATCH_PRINTF_FORMAT __MINGW_PRINTF_FORMAT
#else
#define PATCH_PRINTF_FORMAT printf
#endif
void TraceHook(const char* format, ...) __attribute__((format(PATCH_PRINTF_FORMAT, 1, 2)));

using TraceSink = std::function<void(std::string_view line)>;

// Installs the sink that receives every traced line (an empty function drops
// them again). Not thread-safe against concurrent TraceHook calls.
void SetTraceSink(TraceSink sink);
