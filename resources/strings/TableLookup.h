#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// One language's texts by id, and the copy every table's loader makes. Only
// the tables' own sources include this.
struct TableString {
  uint32_t id;
  const char* text;
};

// Copies the text of `id` from `table` into `buffer` (cut to size - 1 bytes,
// NUL-terminated) and returns its length; 0, with an empty buffer, when the
// table has no such id.
template <size_t N>
size_t CopyTableString(const TableString (&table)[N], uint32_t id, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return 0;
  buffer[0] = '\0';
  for (const TableString& entry : table) {
    if (entry.id != id) continue;
    size_t length = std::strlen(entry.text);
    if (length > size - 1) length = size - 1;
    std::memcpy(buffer, entry.text, length);
    buffer[length] = '\0';
    return length;
  }
  return 0;
}
