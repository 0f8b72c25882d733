#include <windows.h>

#include "platform/SpareTime.h"

void RunOnSpareTimeOnly() { (void)SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_IDLE); }

// The tick count moves in steps of the system timer (about 16 ms), which is
// fine enough for pacing reports and costs next to nothing to read.
std::chrono::milliseconds CoarseMonotonicNow() { return std::chrono::milliseconds(GetTickCount64()); }
