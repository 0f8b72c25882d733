#include "platform/PrefaultPages.h"

// Large pages on Windows need a privilege and an allocation of their own;
// a buffer already made cannot ask for them.
void AskForLargePages(void*, size_t) {}

bool PrefaultPagesForWrite(void*, size_t) {
  // Windows has no call that backs committed memory with pages without
  // touching it; the writer faults them in as it goes.
  return false;
}
