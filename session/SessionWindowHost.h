#pragma once

#include <string>
#include <thread>

#include "session/MainDialogHost.h"

class PatchSession;

// The main window's host in the real client, whatever the toolkit: the patch
// session behind the window. The worker thread runs the session's pass once;
// the launch, the status and the web pages' addresses come from the session.
// A window's own host supplies only how an address opens in the desktop's
// browser (OpenUrl).
//
// Used on the user-interface thread. The session must outlive the worker.
class SessionWindowHost : public MainDialogHost {
 public:
  // Whether the destructor joins the worker (tests, which own their session)
  // or leaves it running (the client, which ends the process instead).
  enum class WorkerEnd { Detach, Join };

  ~SessionWindowHost() override;
  SessionWindowHost(const SessionWindowHost&) = delete;
  SessionWindowHost& operator=(const SessionWindowHost&) = delete;

  // Starts the worker on the first call; later calls do nothing, also once
  // the worker has ended.
  void StartWorker(SessionLink& link) override;
  bool Finished() const override;
  void LaunchGame() override;
  // The Beginner, Support, GMs and Home buttons open their page's address
  // from the session's service table; other ids open nothing.
  void OpenWebPage(int commandId) override;
  std::string StatusText() const override;
  int StatusProgress() const override;

  // Waits for the worker to end (if it was started). Tests only.
  void JoinWorker();

 protected:
  SessionWindowHost(PatchSession& session, WorkerEnd end);

  // Opens `url` (UTF-8) in the desktop's browser. Called on the
  // user-interface thread only, never by the worker, so a derived host's
  // members may go before the worker is joined.
  virtual void OpenUrl(const std::string& url) = 0;

 private:
  PatchSession& session_;
  WorkerEnd end_;
  bool started_ = false;
  std::thread worker_;
};
