#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The program's string table (ids 6 to 36 and 40 to 50, UTF-8). Copies string `id` into
// `buffer` (at most size - 1 bytes, always NUL-terminated when size > 0) and
// returns the number of bytes copied; 0 when the table has no such string, in
// which case the buffer holds an empty string. Thread-safe: the table is
// constant.
size_t LoadTableString(uint32_t id, char* buffer, size_t size);

// Every id the program's table holds, in table order.
std::vector<uint32_t> StringTableIds();

// The same lookup in the Korean catalog: the program's table with the texts
// that were stored as question marks written out in Korean. An id it does not
// word itself gives the program's table's text.
size_t LoadKoreanString(uint32_t id, char* buffer, size_t size);

// The same lookup in the English catalog: every text in English. An id it does
// not word itself gives the program's table's text.
size_t LoadEnglishString(uint32_t id, char* buffer, size_t size);
