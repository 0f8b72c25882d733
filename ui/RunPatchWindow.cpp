#include "ui/RunPatchWindow.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include <QApplication>

#include "session/PatchSession.h"
#include "ui/PatchClientApp.h"
#include "ui/QtSessionLink.h"
#include "ui/SessionHost.h"

int RunPatchWindow(int argc, char** argv) {
  if (geteuid() == 0 && std::getenv("QTWEBENGINE_DISABLE_SANDBOX") == nullptr)
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);

  // The application, the link and the host are never destroyed: the worker
  // may still hold the link when the window closes.
  auto* app = new QApplication(argc, argv);
  (void)app;
  auto* link = new QtSessionLink();
  auto* host = new SessionHost(GlobalSession(), SessionHost::WorkerEnd::Detach);
  const int result = PatchClientApp::InitInstance(*host, *link);
  // The worker may be in the middle of a download or a merge; ending here
  // skips every static destructor it could still depend on.
  std::fflush(nullptr);
  _exit(result);
}
