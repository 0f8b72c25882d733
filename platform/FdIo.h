#pragma once

#include <cstddef>

// Writes all `size` bytes of `data` to `fd`, going on after short writes and
// interrupted calls. On false errno tells why (EIO when the descriptor stops
// taking bytes without reporting an error); some of the bytes may have been
// written. Never traces: the caller knows what the bytes were for.
[[nodiscard]] bool WriteAll(int fd, const void* data, size_t size);
