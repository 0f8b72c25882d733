#pragma once

#include <windows.h>

#include <array>
#include <memory>
#include <string>

#include "ui/SessionLinkTarget.h"
#include "ui/win32/SkinImage.h"
#include "ui/win32/Win32BrowserView.h"
#include "ui/win32/Win32NoticePanel.h"
#include "ui/win32/Win32SkinButton.h"
#include "ui/win32/Win32StatusPanel.h"

class MainDialogHost;
class Win32SessionLink;

// The one window of the client on Windows: a borderless pop-up cut to the
// shape of the skin bitmap, draggable by any point outside its buttons and the
// notice pane. It holds the notice pane, the six skin buttons and the status
// panel, starts the patch worker once it is set up, routes the button
// commands, and carries out the worker's requests (enable Start, show a
// notice page) that arrive as window messages.
//
// User-interface thread only. The host and the link must outlive the window;
// the link is detached when the window is destroyed.
class Win32MainWindow : public SessionLinkTarget {
 public:
  enum CommandId { kBeginner = 0, kSupport = 1, kGms = 2, kStart = 6, kHome = 7, kExit = 9 };
  static constexpr int kWidth = 550;
  static constexpr int kHeight = 510;
  static constexpr int kUrlBuffer = 1024;
  // Whether destroying the window ends the thread's message loop (the
  // program) or leaves it running (tests, which make many windows).
  enum class OnClose { Quit, Stay };

  // The notice pane: the system's browser control where one can be made,
  // else the plain panel (Auto); or the plain panel outright (tests, which
  // look into it).
  enum class NoticePane { Auto, Plain };

  // `skinDir` holds skin.bmp and the button strips; `noticeOpener` replaces
  // the desktop's browser for the plain notice panel (tests).
  Win32MainWindow(MainDialogHost& host, Win32SessionLink& link, std::wstring skinDir, OnClose onClose,
                  NoticePane pane = NoticePane::Auto, Win32NoticePanel::Opener noticeOpener = {});
  ~Win32MainWindow();
  Win32MainWindow(const Win32MainWindow&) = delete;
  Win32MainWindow& operator=(const Win32MainWindow&) = delete;

  // Makes the window ("Patch Client", 550 x 510, centred on the work area)
  // and sets it up in a fixed order: the skin and its shape, the notice pane,
  // the six buttons (Start disabled), the status panel, and last the worker.
  // Returns false when the window could not be made, or when the skin cannot
  // be loaded or cut: the window then stays a plain rectangle with nothing in
  // it and no worker is started. The window is shown either way.
  bool Create();

  // Button command (message 100): opens a web page, starts the game, or
  // closes the window; other ids do nothing.
  void OnCommand(int commandId);
  void OnEnableStart() override;
  void OnNavigateNotice(const std::string& url) override;
  void OnStatusChanged() override;
  void OnStopReason(const std::string& reason) override;

  // Offers a message from the thread's loop to the notice pane before it is
  // dispatched; true when it was handled (Enter and Escape inside the
  // browser control, the control's own keys).
  bool PreTranslate(MSG& message);

  HWND hwnd() const { return hwnd_; }
  // Whether the notice pane is the browser control (else the plain panel).
  bool HasBrowser() const { return browser_.hwnd() != nullptr; }
  bool Closed() const { return closed_; }
  Win32SkinButton& Button(int commandId);
  Win32StatusPanel& Panel() { return statusPanel_; }
  Win32NoticePanel& Notice() { return notice_; }
  const SkinImage& Canvas() const { return canvas_; }

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  bool Initialise();
  void Close();

  MainDialogHost& host_;
  Win32SessionLink& link_;
  std::wstring skinDir_;
  OnClose onClose_;
  HWND hwnd_ = nullptr;
  bool closed_ = false;
  bool launched_ = false;
  SkinImage canvas_;  // the skin at the window's size
  NoticePane pane_;
  Win32BrowserView browser_;
  Win32NoticePanel notice_;
  std::array<std::unique_ptr<Win32SkinButton>, 6> buttons_;
  Win32StatusPanel statusPanel_;
  POINT dragAnchor_{0, 0};  // client position of the press that started a drag
  std::string stopReason_;  // shown while the session's status text is empty
};
