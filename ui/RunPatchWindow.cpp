#include "ui/RunPatchWindow.h"

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QSettings>

#include "session/PatchSession.h"
#include "ui/GameDirectory.h"
#include "ui/PatchClientApp.h"
#include "ui/QtSessionLink.h"
#include "ui/SessionHost.h"
#include "ui/SkinFiles.h"

namespace {

QtMessageHandler g_previousHandler = nullptr;
// Qt's messages while the application is made, held until it is clear that
// the window can open at all.
std::vector<std::pair<QtMsgType, QString>>* g_heldMessages = nullptr;

// Qt ends the process when no platform can be opened (a display that is
// named but does not answer); the user gets one line and a way out instead
// of the platform's diagnostics and an abort.
void FatalPlatformToLine(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  (void)context;
  if (type == QtFatalMsg) {
    std::fputs("patchclient: cannot open the window on this display; use --headless to patch without a window\n",
               stderr);
    std::fflush(nullptr);
    _exit(1);
  }
  if (g_heldMessages != nullptr) g_heldMessages->emplace_back(type, message);
}

}  // namespace

int RunPatchWindow(int argc, char** argv, WindowGameDir gameDir) {
  if (geteuid() == 0 && std::getenv("QTWEBENGINE_DISABLE_SANDBOX") == nullptr)
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);

  // The application, the link and the host are never destroyed: the worker
  // may still hold the link when the window closes.
  static int qtArgc = argc > 0 ? 1 : 0;
  std::vector<std::pair<QtMsgType, QString>> held;
  g_heldMessages = &held;
  g_previousHandler = qInstallMessageHandler(FatalPlatformToLine);
  auto* app = new QApplication(qtArgc, argv);
  qInstallMessageHandler(g_previousHandler);
  g_heldMessages = nullptr;
  if (g_previousHandler != nullptr) {
    for (const auto& [type, message] : held) g_previousHandler(type, QMessageLogContext(), message);
  }
  QCoreApplication::setOrganizationName(QStringLiteral("patchclient"));
  QCoreApplication::setApplicationName(QStringLiteral("patchclient"));

  if (gameDir != WindowGameDir::Current) {
    QSettings settings;
    const QString dir =
        GameDirectory::Choose(settings, gameDir == WindowGameDir::ChooseAgain, GameDirectory::AskWithDialog);
    if (dir.isEmpty()) {
      std::fflush(nullptr);
      _exit(0);
    }
    if (!QDir::setCurrent(dir)) {
      std::fprintf(stderr, "patchclient: cannot enter the game directory '%s'\n", dir.toLocal8Bit().constData());
      std::fflush(nullptr);
      _exit(1);
    }
  }

  const QString programDir = QCoreApplication::applicationDirPath();
  SkinFiles::SetFallbackDirs({QDir::cleanPath(programDir + QStringLiteral("/../share/patchclient/PatchClient")),
                              QDir::cleanPath(programDir + QStringLiteral("/PatchClient"))});

  (void)app;
  auto* link = new QtSessionLink();
  auto* host = new SessionHost(GlobalSession(), SessionHost::WorkerEnd::Detach);
  const int result = PatchClientApp::InitInstance(*host, *link);
  // The worker may be in the middle of a download or a merge; ending here
  // skips every static destructor it could still depend on.
  std::fflush(nullptr);
  _exit(result);
}
