#pragma once

#include <functional>
#include <string>

#include "session/SessionWindowHost.h"

class QUrl;

// The Qt window's host in the real client: the patch session, with web pages
// opening through the desktop's services.
//
// Used on the user-interface thread. The session must outlive the worker.
class SessionHost : public SessionWindowHost {
 public:
  using UrlOpener = std::function<void(const QUrl&)>;

  // `opener` replaces the desktop's browser (tests); empty means
  // QDesktopServices::openUrl.
  SessionHost(PatchSession& session, WorkerEnd end, UrlOpener opener = {});

 private:
  void OpenUrl(const std::string& url) override;

  UrlOpener opener_;
};
