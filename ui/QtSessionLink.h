#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <QObject>
#include <QPointer>

#include "session/SessionLink.h"
#include "ui/SessionLinkTarget.h"

class QMessageBox;

// The session's link to the Qt window. The worker's calls are posted to the
// user-interface thread; the synchronous ones (enable Start, navigate the
// notice, message boxes) then wait for the window to have handled them.
//
// The window (any SessionLinkTarget) attaches itself when its status panel exists and detaches when
// it closes. A detached link answers at once (boxes with No or Ok) and wakes
// every worker still waiting, so a worker can never hang on a window that is
// gone or an event loop that no longer runs. The link itself must outlive the
// worker: the client never destroys it.
class QtSessionLink : public SessionLink {
 public:
  // Construct on the user-interface thread: the worker's requests are posted
  // to an object living there.
  QtSessionLink();
  ~QtSessionLink() override;
  QtSessionLink(const QtSessionLink&) = delete;
  QtSessionLink& operator=(const QtSessionLink&) = delete;

  // User-interface thread only.
  void Attach(SessionLinkTarget* target);
  void Detach();

  // SessionLink, worker thread.
  void EnableStart() override;
  void NavigateNotice(const std::string& url) override;
  BoxAnswer ShowMessageBox(const std::string& caption, const std::string& text, BoxButtons buttons) override;
  // The reason goes on a line of its own below the text.
  void ShowStopBox(const std::string& caption, const std::string& text, const std::string& reason) override;
  // Shown in the status line when the pass showed nothing else.
  void PassStopped(const std::string& reason, StopShown shown) override;
  bool StatusPanelExists() const override;
  void StatusChanged() override;

 private:
  struct Call;

  // Runs `work` on the user-interface thread and waits until it called
  // `finish` on the Call it is given, or until the link is detached. Returns
  // the finished call, or null when the link was detached first.
  std::shared_ptr<Call> runAndWait(const std::function<void(const std::shared_ptr<Call>&)>& work);
  void finish(const std::shared_ptr<Call>& call, BoxAnswer answer);

  // Receives the posted requests. It lives as long as the link, so posting
  // to it is safe whatever happened to the window meanwhile.
  std::unique_ptr<QObject> relay_;
  SessionLinkTarget* target_ = nullptr;  // user-interface thread only
  std::mutex mutex_;                     // guards attached_ changes and the calls' results
  std::condition_variable done_;
  std::atomic<bool> attached_{false};
  std::atomic<bool> statusPosted_{false};
  std::vector<QPointer<QMessageBox>> boxes_;  // user-interface thread only
};
