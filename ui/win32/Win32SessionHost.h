#pragma once

#include <functional>
#include <string>

#include "session/SessionWindowHost.h"

// The Win32 window's host in the real client: the patch session, with web
// pages opening through the shell.
//
// Used on the user-interface thread. The session must outlive the worker.
class Win32SessionHost : public SessionWindowHost {
 public:
  using UrlOpener = std::function<void(const std::wstring& url)>;

  // `opener` replaces the desktop's browser (tests); empty means ShellExecuteW.
  Win32SessionHost(PatchSession& session, WorkerEnd end, UrlOpener opener = {});

 private:
  void OpenUrl(const std::string& url) override;

  UrlOpener opener_;
};
