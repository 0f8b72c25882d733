#pragma once

#include <windows.h>

// The messages the parts of the window send each other. The first three keep
// the numbers the client has always used; they are sent (never posted), so
// their parameters may point at the sender's data.
namespace WindowMessages {

// A button or the notice view's keys: wParam = command id, lParam = 0.
inline constexpr UINT kButtonCommand = 100;
// From the worker: enable the Start button.
inline constexpr UINT kEnableStart = 200;
// From the worker: lParam = the notice page's address, a NUL-terminated UTF-8
// string that lives until the send returns.
inline constexpr UINT kNavigateNotice = 300;
// Posted by the worker: the status text or percentage changed.
inline constexpr UINT kStatusChanged = WM_APP + 1;
// From the worker: lParam = const std::string* with why the pass stopped.
inline constexpr UINT kStopReason = WM_APP + 2;

}  // namespace WindowMessages
