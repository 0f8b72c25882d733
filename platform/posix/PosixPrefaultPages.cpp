/*
 * Page hints that compile to nothing, or to false, where the headers lack the flag.
 */
#include <sys/mman.h>

#include "platform/PrefaultPages.h"

void AskForLargePages(void* at, size_t size) {
#ifdef MADV_HUGEPAGE
  (void)::madvise(at, size, MADV_HUGEPAGE);
#endif
}

bool PrefaultPagesForWrite(void* at, size_t size) {
#ifdef MADV_POPULATE_WRITE
  return ::madvise(at, size, MADV_POPULATE_WRITE) == 0;
#else
  return false;
#endif
}
