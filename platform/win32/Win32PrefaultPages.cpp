#include <windows.h>

#include "platform/PrefaultPages.h"

// Large pages on Windows need a privilege and an allocation of their own;
// a buffer already made cannot ask for them.
void AskForLargePages(void*, size_t) {}

bool PrefaultPagesForWrite(void* at, size_t size) {
  // Locking pages makes the system back them now, contents unchanged;
  // unlocking at once leaves them in the working set for the writer. A lock
  // larger than the working set's minimum is refused, so the minimum is
  // raised by the step once and the lock tried again; a system that still
  // refuses leaves the pages to the writer.
  if (VirtualLock(at, size) == 0) {
    SIZE_T least = 0;
    SIZE_T most = 0;
    if (GetLastError() != ERROR_WORKING_SET_QUOTA ||
        GetProcessWorkingSetSize(GetCurrentProcess(), &least, &most) == 0 ||
        SetProcessWorkingSetSize(GetCurrentProcess(), least + size, most + size) == 0 || VirtualLock(at, size) == 0) {
      return false;
    }
  }
  (void)VirtualUnlock(at, size);
  return true;
}
