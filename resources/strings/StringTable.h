#pragma once

#include <cstddef>
#include <cstdint>

// The program's string table (ids 6 to 34, UTF-8). Copies string `id` into
// `buffer` (at most size - 1 bytes, always NUL-terminated when size > 0) and
// returns the number of bytes copied; 0 when the table has no such string, in
// which case the buffer holds an empty string. Thread-safe: the table is
// constant.
size_t LoadTableString(uint32_t id, char* buffer, size_t size);
