#pragma once

#include <windows.h>

#include <functional>
#include <string>

// The notice pane where no browser control can be made: a plain panel that
// shows the notice page's address under a caption from the message catalog
// (in this process's language) and opens it in the default browser when
// clicked. Escape and Enter pressed while it has the keyboard focus send the
// Exit and Start commands to the main window, as the browser pane does.
//
// User-interface thread only. The object must outlive its window.
class Win32NoticePanel {
 public:
  // Opens an address in the desktop's browser; tests put a recorder here.
  using Opener = std::function<void(const std::wstring& url)>;
  static constexpr int kControlId = 9090;
  static constexpr int kExitCommand = 9;
  static constexpr int kStartCommand = 6;

  // `opener` empty: ShellExecuteW with the "open" verb. The caption is read
  // from the catalog here, once.
  explicit Win32NoticePanel(Opener opener = {});
  ~Win32NoticePanel();
  Win32NoticePanel(const Win32NoticePanel&) = delete;
  Win32NoticePanel& operator=(const Win32NoticePanel&) = delete;

  // Makes the visible child window at `rect` in `parent`; false on failure.
  bool Create(HWND parent, const RECT& rect);
  // Shows `url` as the page to open.
  void Navigate(const std::wstring& url);
  const std::wstring& Url() const { return url_; }
  const std::wstring& Caption() const { return caption_; }
  HWND hwnd() const { return hwnd_; }

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  void Paint();

  Opener opener_;
  std::wstring caption_;
  std::wstring url_;
  HWND hwnd_ = nullptr;
};
