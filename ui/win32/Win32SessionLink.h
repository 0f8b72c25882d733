#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>

#include "session/SessionLink.h"

// The session's link to the Win32 window. The worker's synchronous requests
// (enable Start, navigate the notice, the reason a pass stopped) are sent to
// the window with SendMessage, so they run on the user-interface thread while
// the worker waits; a change of the status is posted, one message for a burst
// of changes. Message boxes are shown on the worker's own thread with no owner
// window: they hold up only the worker, and the main window keeps answering
// Exit while one is up.
//
// The window attaches itself once its status panel exists and detaches when
// it is destroyed. A detached link answers at once (boxes with No or Ok) and
// drops status changes. A send to a window that is destroyed meanwhile
// returns at once, so the worker never hangs on a window that is gone. The
// link must outlive the worker: the client never destroys it.
class Win32SessionLink : public SessionLink {
 public:
  // Asks the user; the default shows MessageBoxW. Tests answer here. Called
  // on the worker thread with the texts already in UTF-16.
  using BoxAsker = std::function<BoxAnswer(const std::wstring& caption, const std::wstring& text, BoxButtons)>;

  explicit Win32SessionLink(BoxAsker asker = {});
  Win32SessionLink(const Win32SessionLink&) = delete;
  Win32SessionLink& operator=(const Win32SessionLink&) = delete;

  // User-interface thread only.
  void Attach(HWND window);
  void Detach();
  // The window got the posted status message: the next change posts again.
  void StatusDelivered() { statusPosted_.store(false); }

  // SessionLink, worker thread.
  void EnableStart() override;
  void NavigateNotice(const std::string& url) override;
  BoxAnswer ShowMessageBox(const std::string& caption, const std::string& text, BoxButtons buttons) override;
  // The reason goes on a line of its own below the text.
  void ShowStopBox(const std::string& caption, const std::string& text, const std::string& reason) override;
  void PassStopped(const std::string& reason, StopShown shown) override;
  bool StatusPanelExists() const override;
  void StatusChanged() override;

 private:
  BoxAsker asker_;
  std::atomic<HWND> window_{nullptr};
  std::atomic<bool> statusPosted_{false};
};
