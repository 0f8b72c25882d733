/*
 * Runs the client's main window. Create makes a pop-up centred on the work area and routes its
 * messages to Proc, with this object in GWLP_USERDATA. Initialise then loads the skin, cuts the
 * window's region, makes the notice pane, buttons and status panel, attaches the session link and
 * starts the worker. The worker reaches the window through messages that Handle turns into
 * OnEnableStart, OnNavigateNotice, OnStatusChanged and OnStopReason, while buttons and the panes
 * send kButtonCommand for OnCommand. WM_DESTROY detaches the link, closes the browser view and,
 * for OnClose::Quit, ends the message loop.
 */
#include "ui/win32/Win32MainWindow.h"

#include <windowsx.h>

#include <utility>

#include "session/MainDialogHost.h"
#include "ui/win32/OwnedWindowProc.h"
#include "ui/win32/WideText.h"
#include "ui/win32/Win32SessionLink.h"
#include "ui/win32/WindowMessages.h"

namespace {

constexpr wchar_t kClassName[] = L"PatchClientMainWindow";
constexpr wchar_t kTitle[] = L"Patch Client";

// `window` is the button's place in client coordinates. `frameWidth` goes to Win32SkinButton
// together with kButtonHeight and the bitmap path.
struct ButtonSpec {
  int commandId;
  int frameWidth;
  const wchar_t* bitmap;  // in the skin folder
  const wchar_t* tooltip;
  RECT window;
};

// In the order the buttons are made and destroyed.
const ButtonSpec kButtons[] = {
    {Win32MainWindow::kBeginner, 88, L"beginner.bmp", L"Beginner", {398, 76, 480, 98}},
    {Win32MainWindow::kSupport, 88, L"center.bmp", L"Support", {398, 97, 480, 119}},
    {Win32MainWindow::kGms, 88, L"withgm.bmp", L"GMs", {398, 118, 480, 140}},
    {Win32MainWindow::kStart, 100, L"start.bmp", L"Start", {50, 430, 150, 452}},
    {Win32MainWindow::kHome, 100, L"home.bmp", L"Home", {225, 430, 325, 452}},
    {Win32MainWindow::kExit, 100, L"exit.bmp", L"Exit", {400, 430, 500, 452}},
};
// Matches the 22-pixel height of every rectangle in kButtons, for example 76 to 98.
constexpr int kButtonHeight = 22;
// Both notice panes share this 509 x 250 rectangle; only one of them is ever made.
constexpr RECT kNoticeRect{21, 169, 530, 419};
constexpr RECT kStatusRect{24, 460, 526, 492};

bool RegisterMainClass() {
  // Registered once per process; the cached result means a failure is never retried.
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.hIcon = ::LoadIconW(nullptr, IDI_APPLICATION);
    // COLOR_BTNFACE + 1 is the Win32 form for a system-colour brush. It shows only while there is
    // no skin, because WM_ERASEBKGND skips erasing once the canvas exists.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kClassName;
    return ::RegisterClassExW(&wc) != 0;
  }();
  return registered;
}

}  // namespace

Win32MainWindow::Win32MainWindow(MainDialogHost& host, Win32SessionLink& link, std::wstring skinDir, OnClose onClose,
                                 NoticePane pane, Win32NoticePanel::Opener noticeOpener)
    : host_(host),
      link_(link),
      skinDir_(std::move(skinDir)),
      onClose_(onClose),
      pane_(pane),
      notice_(std::move(noticeOpener)) {
  // Only the objects are made here; their windows come in Initialise. Index i pairs each spec with
  // its slot, and the bitmap path is skinDir_ plus a backslash and the file name.
  for (size_t i = 0; i < buttons_.size(); ++i) {
    const ButtonSpec& b = kButtons[i];
    buttons_[i] =
        std::make_unique<Win32SkinButton>(b.commandId, 0, 0, b.frameWidth, kButtonHeight,
                                          Win32SkinButton::kTooltipPlain, b.tooltip, skinDir_ + L"\\" + b.bitmap);
  }
}

Win32MainWindow::~Win32MainWindow() {
  // Destroying the window runs WM_DESTROY, which already detaches the link; the Detach below also
  // covers a window that was never made.
  if (hwnd_ != nullptr) ::DestroyWindow(hwnd_);
  link_.Detach();
}

bool Win32MainWindow::Create() {
  if (hwnd_ != nullptr || !RegisterMainClass()) return false;
  // The whole screen is the fallback if SPI_GETWORKAREA fails.
  RECT work{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  // Centres the window on the work area. For a 1920 x 1040 work area at the origin: x = (1920 -
  // 550) / 2 = 685 and y = (1040 - 510) / 2 = 265.
  const int x = int(work.left) + (int(work.right - work.left) - kWidth) / 2;
  const int y = int(work.top) + (int(work.bottom - work.top) - kHeight) / 2;
  HWND hwnd = ::CreateWindowExW(WS_EX_APPWINDOW, kClassName, kTitle, WS_POPUP | WS_CLIPCHILDREN | WS_SYSMENU, x, y,
                                kWidth, kHeight, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
  if (hwnd == nullptr) return false;
  hwnd_ = hwnd;
  ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  ::SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Win32MainWindow::Proc));
  // Whatever Initialise returns, the window is still shown and focused.
  const bool ready = Initialise();
  ::ShowWindow(hwnd_, SW_SHOW);
  ::SetForegroundWindow(hwnd_);
  ::SetFocus(hwnd_);
  ::UpdateWindow(hwnd_);
  return ready;
}

bool Win32MainWindow::Initialise() {
  // Without a skin the window stays a plain rectangle with nothing in it.
  SkinImage skin;
  if (!skin.Load(skinDir_ + L"\\skin.bmp")) return false;
  if (!canvas_.Create(kWidth, kHeight)) return false;
  // canvas_ is a window-sized image the skin is painted into; WM_PAINT copies it to the screen.
  canvas_.Paint(skin);
  Win32SkinRegion shape;
  const RECT whole{0, 0, kWidth, kHeight};
  if (!shape.Build(canvas_, whole, Win32SkinRegion::kKeyColour, Win32SkinRegion::kTolerance)) {
    // Clearing the canvas sends WM_ERASEBKGND and WM_PAINT back to default handling, so the plain
    // rectangle is drawn with the class brush.
    canvas_.Clear();
    return false;
  }
  // From here the window system owns the region.
  ::SetWindowRgn(hwnd_, shape.Release(), TRUE);

  // The notice pane: a browser control where the system has one, else the
  // plain panel; either way the window goes on.
  if (pane_ == NoticePane::Plain || !browser_.Create(hwnd_, kNoticeRect)) (void)notice_.Create(hwnd_, kNoticeRect);

  for (size_t i = 0; i < buttons_.size(); ++i) (void)buttons_[i]->Create(hwnd_, kButtons[i].window);
  // A button whose window failed has no hwnd and is skipped. Start stays disabled until the worker
  // sends kEnableStart.
  if (HWND start = Button(kStart).hwnd()) ::EnableWindow(start, FALSE);

  (void)statusPanel_.Create(hwnd_, kStatusRect);
  // The link is attached before the worker starts, so the worker's first message already has a
  // window to go to.
  link_.Attach(hwnd_);
  host_.StartWorker(link_);
  return true;
}

Win32SkinButton& Win32MainWindow::Button(int commandId) {
  // A linear search over the six buttons; an id that matches none yields the last button, Exit.
  for (auto& button : buttons_)
    if (button->CommandId() == commandId) return *button;
  return *buttons_.back();
}

void Win32MainWindow::Close() {
  if (hwnd_ != nullptr) ::DestroyWindow(hwnd_);
}

void Win32MainWindow::OnCommand(int commandId) {
  switch (commandId) {
    case kBeginner:
    case kSupport:
    case kGms:
    case kHome:
      // Ids 0, 1, 2 and 7 each open their page through the host.
      host_.OpenWebPage(commandId);
      break;
    case kStart:
      // Enter in the notice pane reaches here before the pass has finished;
      // the window then closes without starting the game.
      if (host_.Finished() && !launched_) {
        // launched_ lets the game launch at most once.
        launched_ = true;
        host_.LaunchGame();
      }
      // Start closes the window whether or not the game was launched.
      Close();
      break;
    case kExit:
      Close();
      break;
    default:
      break;
  }
}

void Win32MainWindow::OnEnableStart() {
  if (HWND start = Button(kStart).hwnd()) ::EnableWindow(start, TRUE);
}

void Win32MainWindow::OnNavigateNotice(const std::string& url) {
  // The URL is cut to kUrlBuffer - 1 = 1023 bytes before conversion; a 1500-byte URL keeps its
  // first 1023 bytes.
  const std::wstring address = WideFromUtf8(url.substr(0, kUrlBuffer - 1));
  if (HasBrowser())
    browser_.Navigate(address);
  else
    notice_.Navigate(address);
}

// Only the browser pane takes part here; the plain panel gets its keys as the focused window
// through its own WM_KEYDOWN.
bool Win32MainWindow::PreTranslate(MSG& message) { return browser_.PreTranslate(message); }

void Win32MainWindow::OnStopReason(const std::string& reason) {
  stopReason_ = reason;
  OnStatusChanged();
}

void Win32MainWindow::OnStatusChanged() {
  const std::string text = host_.StatusText();
  // The session's status text wins; the stored stop reason shows only while that text is empty.
  statusPanel_.SetText(WideFromUtf8(text.empty() ? stopReason_ : text));
  statusPanel_.SetProgress(host_.StatusProgress());
}

LRESULT CALLBACK Win32MainWindow::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return OwnedWindowProc(hwnd, message, wParam, lParam, &Win32MainWindow::Handle, &Win32MainWindow::hwnd_);
}

LRESULT Win32MainWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WindowMessages::kButtonCommand:
      // wParam carries the command id (for example 6 for Start, 9 for Exit).
      OnCommand(int(wParam));
      return 0;
    case WindowMessages::kEnableStart:
      OnEnableStart();
      return 0;
    case WindowMessages::kNavigateNotice:
      // lParam points to a null-terminated UTF-8 string, which is copied into a std::string for
      // the handler; zero is ignored.
      if (lParam != 0) OnNavigateNotice(reinterpret_cast<const char*>(lParam));
      return 0;
    case WindowMessages::kStatusChanged:
      // The link is told the message arrived before the host's current status is read.
      link_.StatusDelivered();
      OnStatusChanged();
      return 0;
    case WindowMessages::kStopReason:
      // Here lParam is a std::string pointer rather than a C string; zero is ignored.
      if (lParam != 0) OnStopReason(*reinterpret_cast<const std::string*>(lParam));
      return 0;
    case WM_ERASEBKGND:
      // Returning 1 reports the background as erased, so the class brush is never drawn under the
      // blit.
      if (!canvas_.empty()) return 1;  // the paint covers every pixel
      break;
    case WM_PAINT: {
      if (canvas_.empty()) break;
      PAINTSTRUCT paint;
      // The whole 550 x 510 canvas is copied, and BeginPaint clips it to the area that needs
      // painting.
      HDC dc = ::BeginPaint(hwnd_, &paint);
      ::BitBlt(dc, 0, 0, kWidth, kHeight, canvas_.dc(), 0, 0, SRCCOPY);
      ::EndPaint(hwnd_, &paint);
      return 0;
    }
    case WM_LBUTTONDOWN:
      // The anchor is the press point in client coordinates. Capture keeps mouse messages coming
      // while the cursor moves faster than the window.
      dragAnchor_ = POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      ::SetCapture(hwnd_);
      return 0;
    case WM_MOUSEMOVE:
      if (::GetCapture() == hwnd_) {
        RECT frame;
        ::GetWindowRect(hwnd_, &frame);
        ::SetWindowPos(hwnd_, nullptr, int(frame.left) + GET_X_LPARAM(lParam) - int(dragAnchor_.x),
                       int(frame.top) + GET_Y_LPARAM(lParam) - int(dragAnchor_.y), 0, 0,
                       SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      }
      return 0;
    case WM_LBUTTONUP:
      if (::GetCapture() == hwnd_) ::ReleaseCapture();
      return 0;
    // Enter and Escape here arrive only when the main window itself has the focus; inside a pane
    // they are handled by the pane.
    case WM_KEYDOWN:
      // Enter and Escape on the window itself end it at once; neither starts
      // the game.
      if (wParam == VK_RETURN || wParam == VK_ESCAPE) {
        Close();
        return 0;
      }
      break;
    // Closing goes through DestroyWindow, so WM_DESTROY does the cleanup.
    case WM_CLOSE:
      Close();
      return 0;
    case WM_DESTROY:
      // The worker may be about to send to this window: from here on its
      // requests are answered at once.
      link_.Detach();
      // The browser control is closed while its host window, a child of this one, still exists.
      browser_.Close();
      // closed_ stays readable after the window is gone.
      closed_ = true;
      // With OnClose::Stay the thread's loop keeps running for further windows.
      if (onClose_ == OnClose::Quit) ::PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(hwnd_, message, wParam, lParam);
}
