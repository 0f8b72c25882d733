#pragma once

#include <chrono>

// Lowers the calling thread so it runs only on processor time nothing else
// wants: a helper that checks data beside a transfer must never slow the
// transfer. True when the system is known to hold the thread to that; false
// when it could not lower it, or may not keep to what it was asked (the
// caller then keeps the helper out of the way itself).
bool RunOnSpareTimeOnly();

// A monotonic clock in milliseconds that is cheap to read (a few ms of
// precision where the system offers such a clock), for code that looks at
// the time after every piece of a transfer.
std::chrono::milliseconds CoarseMonotonicNow();
