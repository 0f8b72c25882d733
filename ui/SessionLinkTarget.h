#pragma once

#include <string>

// What the session's Qt link needs of the window it serves: the two
// synchronous requests of the worker and the repaint of the status panel.
// Called on the user-interface thread only, and only while attached.
class SessionLinkTarget {
 public:
  // Enable the Start button.
  virtual void OnEnableStart() = 0;
  // Make the notice view show `url`.
  virtual void OnNavigateNotice(const std::string& url) = 0;
  // The status text or percentage changed; read them and repaint.
  virtual void OnStatusChanged() = 0;
  // The pass stopped without a text of its own: show `reason` in the status
  // line instead.
  virtual void OnStopReason(const std::string& reason) = 0;

 protected:
  ~SessionLinkTarget() = default;
};
