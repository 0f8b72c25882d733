#pragma once

#include <windows.h>

#include <memory>
#include <string>

struct IOleObject;
struct IWebBrowser2;

// The notice pane with the system's web browser control (the WebBrowser
// ActiveX control), hosted in a child window of the main window with the
// few COM site interfaces the control asks its container for. The control
// never registers itself as a drop target, so a file dragged onto the page is
// not opened; Escape and Enter pressed inside it send the Exit and Start
// commands to the main window (the message loop offers every key message to
// PreTranslate first).
//
// Create fails where the system has no such control (as under Wine without
// its HTML engine); the main window then shows the plain notice panel.
// User-interface thread only; COM is initialised on that thread as a
// single-threaded apartment.
class Win32BrowserView {
 public:
  static constexpr int kControlId = 9090;
  static constexpr int kExitCommand = 9;
  static constexpr int kStartCommand = 6;

  Win32BrowserView();
  ~Win32BrowserView();
  Win32BrowserView(const Win32BrowserView&) = delete;
  Win32BrowserView& operator=(const Win32BrowserView&) = delete;

  // Makes the pane at `rect` in `parent` with the control active in it. True
  // on success; on failure nothing is left behind.
  bool Create(HWND parent, const RECT& rect);
  // Starts loading `url`; the page loads in the background.
  void Navigate(const std::wstring& url);
  // Handles `message` when it is a key for the pane; true when it was
  // handled and must not be dispatched.
  bool PreTranslate(MSG& message);
  HWND hwnd() const { return host_; }
  // Closes the control and destroys the pane; the main window calls it while
  // it is being destroyed, before its children go.
  void Close();

 private:
  class Site;

  HWND host_ = nullptr;
  HWND parent_ = nullptr;
  std::unique_ptr<Site> site_;
  IOleObject* object_ = nullptr;
  IWebBrowser2* browser_ = nullptr;
  bool oleReady_ = false;
};
