#pragma once

#include <string>
#include <vector>

#include "platform/MessageId.h"
#include "platform/TransferProgress.h"

// What the patch session needs of its front end (the window or the headless
// client). The session calls every operation on the patch worker thread; an
// implementation forwards them to its own user-interface thread. The core
// knows nothing of Qt: the window turns these calls into queued signals, the
// synchronous ones into blocking queued connections.
class SessionLink {
 public:
  enum class BoxButtons { Ok, YesNo };
  enum class BoxAnswer { Ok, Yes, No };
  // How a stopped pass showed its stop in the window's own terms.
  enum class StopShown {
    kNothing,  // no text at all: the window shows the reason in its status line
    kStatus,   // a status line names the problem
    kBox,      // a box names it (and carried the reason)
    kNotice,   // the notice view shows the server-closed page
  };

  virtual ~SessionLink() = default;

  // Message 200: enable the Start button. Returns once the front end has done
  // so, so the caller may rely on the button being live afterwards.
  virtual void EnableStart() = 0;

  // Message 300: make the notice view show `url`. Returns once the front end
  // has started the navigation (it does not wait for the page to load).
  virtual void NavigateNotice(const std::string& url) = 0;

  // A message box without an owner window. Blocks only the calling (worker)
  // thread until the user answers; the window keeps answering Exit meanwhile.
  // A front end that cannot ask answers No to a Yes/No box.
  virtual BoxAnswer ShowMessageBox(const std::string& caption, const std::string& text, BoxButtons buttons) = 0;

  // A box the pass stops with: `text` is the catalog's, `reason` says why in
  // a few words (host and port, the file, the cause). A front end that can
  // show more puts the reason on a line below the text; by default only the
  // text is shown, as any other OK box.
  virtual void ShowStopBox(const std::string& caption, const std::string& text, const std::string& reason) {
    (void)reason;
    (void)ShowMessageBox(caption, text, BoxButtons::Ok);
  }

  // The pass stopped, once per stopped pass, after the status line or box it
  // stops with: `reason` as above, `shown` what the pass itself showed. The
  // headless client prints the reason on standard error; the window shows it
  // in its status line when the pass showed nothing.
  virtual void PassStopped(const std::string& reason, StopShown shown) {
    (void)reason;
    (void)shown;
  }

  // Whether the status panel's window exists. Status and progress updates are
  // dropped while it does not.
  virtual bool StatusPanelExists() const = 0;

  // The status text or percentage changed: schedule a repaint. Must not block
  // and must not take a lock the user-interface thread could hold.
  virtual void StatusChanged() = 0;

  // Something the user should learn that the window does not show: why a
  // pass stopped, a patch level that could not be recorded. A headless front
  // end prints it on standard error; the window need not override it.
  virtual void Warning(const std::string& text) { (void)text; }

  // Finer notifications for a front end that logs every update (the headless
  // client): the text or the stored percentage that was just set, called
  // right before StatusChanged(). Dropped with the update while the panel
  // does not exist. The window need not override them.
  virtual void StatusTextSet(const std::string& text) {}
  // The same for a text worded from catalog message `id` with `args` filled
  // into its placeholders; by default passed on as StatusTextSet.
  virtual void StatusMessageSet(const std::string& text, MessageId id, const std::vector<std::string>& args) {
    (void)id;
    (void)args;
    StatusTextSet(text);
  }
  virtual void ProgressSet(int percent) {}

  // A transfer moved on: its numbers, and `line`, the status line the panel
  // now shows for them. Called in place of StatusTextSet for the status of a
  // transfer piece, followed by ProgressSet with its percentage, so a front
  // end takes the numbers from here and never reads them out of a text. By
  // default it is passed on as a plain status text.
  virtual void TransferProgressSet(const TransferProgress& progress, const std::string& line) {
    (void)progress;
    StatusTextSet(line);
  }
};
