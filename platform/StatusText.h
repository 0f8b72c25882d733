#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// A message box holds at most this many bytes, the terminating NUL included.
constexpr size_t kBoxTextBytes = 256;

// The status line holds at most this many bytes, the terminating NUL
// included; longer texts are cut to fit.
constexpr size_t kStatusTextBytes = 1024;

// A catalog text (StatusReporter::MessageText) with its first "%s" replaced
// by `name` and every "%%" turned into '%', cut to fit the status line. The
// name is put in by hand, so neither the name nor the text is ever read as a
// printf format, whatever either holds.
std::string StatusTextWithName(const char* text, std::string_view name);

// `text` cut to fit a buffer of `bytes` bytes with its NUL (at most bytes - 1
// bytes). The cut never splits a UTF-8 character, so the window never shows a
// broken one.
std::string FitText(std::string_view text, size_t bytes);
