/*
 * Carries the worker's requests to whatever window is attached, reading the atomic handle on every
 * call so that Attach and Detach on the user-interface thread take effect at the next request.
 * Sends block the worker until the window has handled them. Status changes are coalesced through
 * statusPosted_, which the window clears with StatusDelivered.
 */
#include "ui/win32/Win32SessionLink.h"

#include <utility>

#include "ui/win32/WideText.h"
#include "ui/win32/WindowMessages.h"

namespace {

SessionLink::BoxAnswer AskWithMessageBox(const std::wstring& caption, const std::wstring& text,
                                         SessionLink::BoxButtons buttons) {
  const bool yesNo = buttons == SessionLink::BoxButtons::YesNo;
  const UINT type = (yesNo ? MB_YESNO | MB_ICONQUESTION : MB_OK) | MB_SETFOREGROUND;
  const int answer = ::MessageBoxW(nullptr, text.c_str(), caption.c_str(), type);
  // Only IDYES means Yes; IDNO, IDOK or a failed box (0) become No for a yes/no box and Ok
  // otherwise.
  if (answer == IDYES) return SessionLink::BoxAnswer::Yes;
  if (yesNo) return SessionLink::BoxAnswer::No;
  return SessionLink::BoxAnswer::Ok;
}

}  // namespace

Win32SessionLink::Win32SessionLink(BoxAsker asker) : asker_(std::move(asker)) {
  if (!asker_) asker_ = AskWithMessageBox;
}

void Win32SessionLink::Attach(HWND window) {
  // Cleared first so that a post the previous window never delivered cannot block the first status
  // message to this one.
  statusPosted_.store(false);
  window_.store(window);
}

void Win32SessionLink::Detach() { window_.store(nullptr); }

void Win32SessionLink::EnableStart() {
  if (HWND window = window_.load()) ::SendMessageW(window, WindowMessages::kEnableStart, 0, 0);
}

void Win32SessionLink::NavigateNotice(const std::string& url) {
  if (HWND window = window_.load())
    ::SendMessageW(window, WindowMessages::kNavigateNotice, 0, reinterpret_cast<LPARAM>(url.c_str()));
}

SessionLink::BoxAnswer Win32SessionLink::ShowMessageBox(const std::string& caption, const std::string& text,
                                                        BoxButtons buttons) {
  const BoxAnswer fallback = buttons == BoxButtons::YesNo ? BoxAnswer::No : BoxAnswer::Ok;
  if (window_.load() == nullptr) return fallback;
  return asker_(WideFromUtf8(caption), WideFromUtf8(text), buttons);
}

void Win32SessionLink::ShowStopBox(const std::string& caption, const std::string& text, const std::string& reason) {
  (void)ShowMessageBox(caption, reason.empty() ? text : text + "\n" + reason, BoxButtons::Ok);
}

void Win32SessionLink::PassStopped(const std::string& reason, StopShown shown) {
  if (shown != StopShown::kNothing) return;
  if (HWND window = window_.load())
    ::SendMessageW(window, WindowMessages::kStopReason, 0, reinterpret_cast<LPARAM>(&reason));
}

bool Win32SessionLink::StatusPanelExists() const { return window_.load() != nullptr; }

void Win32SessionLink::StatusChanged() {
  // A burst of changes costs one posted message: the window reads the latest
  // text and percentage when it gets to it. No lock is taken here.
  HWND window = window_.load();
  // exchange returns the old flag: only the change that finds it false posts, and the rest of the
  // burst return here.
  if (window == nullptr || statusPosted_.exchange(true)) return;
  // A failed post clears the flag again, or no later change would ever post.
  if (!::PostMessageW(window, WindowMessages::kStatusChanged, 0, 0)) statusPosted_.store(false);
}
