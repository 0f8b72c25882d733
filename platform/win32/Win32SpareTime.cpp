#include <windows.h>

#include "platform/SpareTime.h"

// Windows runs an idle-priority thread only when nothing else wants the
// processor, but Wine, under which many players on Linux run this build,
// accepts the priority and then schedules the thread like any other, and the
// program cannot tell the two apart. So the promise is never made here.
bool RunOnSpareTimeOnly() {
  (void)SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_IDLE);
  return false;
}

// The tick count moves in steps of the system timer (about 16 ms), which is
// fine enough for pacing reports and costs next to nothing to read.
std::chrono::milliseconds CoarseMonotonicNow() { return std::chrono::milliseconds(GetTickCount64()); }
