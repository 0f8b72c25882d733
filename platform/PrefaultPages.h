#pragma once

#include <cstddef>

// Asks the system to back `size` bytes of writable memory at `at` (page
// aligned) with pages now, without changing their contents, so a writer
// filling them later does not stop for each page. False when the system
// cannot do it (the caller stops asking; the writer then faults the pages in
// itself).
bool PrefaultPagesForWrite(void* at, size_t size);

// Asks the system to back `size` bytes at `at` (aligned to the large page
// size) with large pages where it offers them on request; a refusal, or a
// system without them, changes nothing.
void AskForLargePages(void* at, size_t size);
