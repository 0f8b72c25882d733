// The Win32 window's RunPatchWindow (ui/RunPatchWindow.h): the program's
// message loop on the global patch session.

#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "session/PatchSession.h"
#include "ui/RunPatchWindow.h"
#include "ui/win32/SkinDirectory.h"
#include "ui/win32/Win32MainWindow.h"
#include "ui/win32/Win32SessionHost.h"
#include "ui/win32/Win32SessionLink.h"

int RunPatchWindow(int argc, char** argv, WindowGameDir gameDir) {
  (void)argc;
  (void)argv;
  if (gameDir != WindowGameDir::Current) {
    std::fputs("patchclient: this build has no remembered game directory; use -C DIR\n", stderr);
    return 2;
  }
  // Started from the desktop, the program is the only one on its console:
  // the console window goes, and the patch window is all the player sees.
  // Started from a command prompt, the console stays the prompt's.
  DWORD processes[2];
  if (::GetConsoleProcessList(processes, 2) == 1) ::FreeConsole();

  // The link and the host are never destroyed: the worker may still hold
  // them when the window closes.
  auto* link = new Win32SessionLink();
  auto* host = new Win32SessionHost(GlobalSession(), Win32SessionHost::WorkerEnd::Detach);
  auto* window = new Win32MainWindow(*host, *link, SkinDirectory::Find(), Win32MainWindow::OnClose::Quit);
  if (!window->Create() && window->hwnd() == nullptr) {
    std::fputs("patchclient: cannot open the window\n", stderr);
    std::fflush(nullptr);
    _exit(1);
  }
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (window->PreTranslate(message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  // The worker may be in the middle of a download or a merge; ending here
  // skips every static destructor it could still depend on.
  std::fflush(nullptr);
  _exit(0);
}
