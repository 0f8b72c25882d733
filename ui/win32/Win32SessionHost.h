#pragma once

#include <functional>
#include <string>
#include <thread>

#include "ui/MainDialogHost.h"

class PatchSession;

// The Win32 window's host in the real client: the patch session. The worker
// thread runs the session's pass once; web pages open in the desktop's
// browser.
//
// Used on the user-interface thread. The session must outlive the worker.
class Win32SessionHost : public MainDialogHost {
 public:
  // Whether the destructor joins the worker (tests, which own their session)
  // or leaves it running (the client, which ends the process instead).
  enum class WorkerEnd { Detach, Join };
  using UrlOpener = std::function<void(const std::wstring& url)>;

  // `opener` replaces the desktop's browser (tests); empty means ShellExecuteW.
  Win32SessionHost(PatchSession& session, WorkerEnd end, UrlOpener opener = {});
  ~Win32SessionHost() override;
  Win32SessionHost(const Win32SessionHost&) = delete;
  Win32SessionHost& operator=(const Win32SessionHost&) = delete;

  void StartWorker(SessionLink& link) override;
  bool Finished() const override;
  void LaunchGame() override;
  void OpenWebPage(int commandId) override;
  std::string StatusText() const override;
  int StatusProgress() const override;

  // Waits for the worker to end (if it was started). Tests only.
  void JoinWorker();

 private:
  PatchSession& session_;
  WorkerEnd end_;
  UrlOpener opener_;
  std::thread worker_;
};
