#pragma once

#include <string>

class SessionLink;

// What the main window needs of the program behind it: the patch session in
// the real client, a scripted stand-in in tests and benchmarks. Every
// operation is called on the user-interface thread.
class MainDialogHost {
 public:
  virtual ~MainDialogHost() = default;

  // Starts the patch worker, which reaches the window only through `link`.
  // Called once, at the end of the window's set-up; the worker is never
  // joined, so `link` must outlive it.
  virtual void StartWorker(SessionLink& link) = 0;

  // Whether the pass finished; read by the Start command after Start was
  // enabled by the worker.
  virtual bool Finished() const = 0;

  // Starts the game; called at most once, and only when Finished().
  virtual void LaunchGame() = 0;

  // Opens the web page of button `commandId` (0, 1, 2 or 7) in the desktop's
  // browser. Other ids do nothing.
  virtual void OpenWebPage(int commandId) = 0;

  // The status line and the percentage the worker set last. Must not block:
  // the window reads them on every repaint of the status panel.
  virtual std::string StatusText() const = 0;
  virtual int StatusProgress() const = 0;
};
