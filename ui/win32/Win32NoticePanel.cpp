/*
 * Draws the fallback notice pane and makes the whole panel act as a link. The constructor reads
 * the caption from a catalog of its own and picks the opener. Create makes the child window
 * through Win32ChildWindow with Proc as its procedure, and Navigate only stores the address and
 * asks for a repaint. Paint fills the panel white, then draws the caption in grey and the address
 * in underlined blue beneath it. A click opens the address, and Escape or Enter send the parent
 * the Exit or Start command.
 */
#include "ui/win32/Win32NoticePanel.h"

#include <shellapi.h>

#include <utility>

#include "platform/MessageId.h"
#include "resources/strings/Language.h"
#include "session/MessageCatalog.h"
#include "ui/win32/OwnedWindowProc.h"
#include "ui/win32/WideText.h"
#include "ui/win32/Win32ChildWindow.h"
#include "ui/win32/WindowMessages.h"

namespace {

constexpr wchar_t kClassName[] = L"PatchClientNoticePanel";
constexpr COLORREF kBackground = RGB(255, 255, 255);
constexpr COLORREF kCaptionColour = RGB(145, 145, 145);
constexpr COLORREF kLinkColour = RGB(0, 70, 170);

HFONT MakeFont(HDC dc, bool underline) {
  // The height is 9 points at the device's vertical DPI, negated to ask for character height: at
  // 96 DPI, MulDiv(9, 96, 72) = 12, giving -12.
  const int height = -::MulDiv(9, ::GetDeviceCaps(dc, LOGPIXELSY), 72);
  return ::CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, underline, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, L"Verdana");
}

}  // namespace

Win32NoticePanel::Win32NoticePanel(Opener opener) : opener_(std::move(opener)) {
  // A catalog of its own: the session's belongs to the worker thread.
  MessageCatalog catalog(StringLoaderFor(ProcessLanguage()));
  caption_ = WideFromUtf8(catalog.Get(static_cast<uint32_t>(MessageId::kNoticeCaption)));
  // With no opener, addresses go to ShellExecuteW with the "open" verb, and its result is ignored.
  if (!opener_) {
    opener_ = [](const std::wstring& url) {
      ::ShellExecuteW(nullptr, L"open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    };
  }
}

Win32NoticePanel::~Win32NoticePanel() {
  if (hwnd_ != nullptr) ::DestroyWindow(hwnd_);
}

bool Win32NoticePanel::Create(HWND parent, const RECT& rect) {
  // One window per object; a second Create fails.
  if (hwnd_ != nullptr) return false;
  // The hand cursor shows over the whole panel, matching the click that opens the page.
  hwnd_ = Win32ChildWindow::Create(kClassName, IDC_HAND, WS_VISIBLE | WS_CLIPSIBLINGS, parent, rect, kControlId,
                                   &Win32NoticePanel::Proc, this);
  return hwnd_ != nullptr;
}

void Win32NoticePanel::Navigate(const std::wstring& url) {
  url_ = url;
  // FALSE skips erasing, since Paint covers every pixel.
  if (hwnd_ != nullptr) ::InvalidateRect(hwnd_, nullptr, FALSE);
}

void Win32NoticePanel::Paint() {
  PAINTSTRUCT paint;
  HDC dc = ::BeginPaint(hwnd_, &paint);
  RECT client;
  ::GetClientRect(hwnd_, &client);
  ::SetBkColor(dc, kBackground);
  ::ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &client, nullptr, 0, nullptr);
  if (!url_.empty()) {
    RECT text = client;
    ::InflateRect(&text, -12, -12);
    HFONT plain = MakeFont(dc, false);
    HFONT link = MakeFont(dc, true);
    HGDIOBJ old = ::SelectObject(dc, plain);
    ::SetTextColor(dc, kCaptionColour);
    RECT caption = text;
    // DrawTextW returns the height of what it drew; the address starts 4 pixels below that line.
    const int lineHeight = ::DrawTextW(dc, caption_.c_str(), int(caption_.size()), &caption,
                                       DT_LEFT | DT_TOP | DT_NOPREFIX | DT_SINGLELINE);
    text.top += lineHeight + 4;
    ::SelectObject(dc, link);
    ::SetTextColor(dc, kLinkColour);
    ::DrawTextW(dc, url_.c_str(), int(url_.size()), &text,
                DT_LEFT | DT_TOP | DT_NOPREFIX | DT_WORDBREAK | DT_EDITCONTROL);
    ::SelectObject(dc, old);
    ::DeleteObject(plain);
    ::DeleteObject(link);
  }
  ::EndPaint(hwnd_, &paint);
}

LRESULT CALLBACK Win32NoticePanel::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return OwnedWindowProc(hwnd, message, wParam, lParam, &Win32NoticePanel::Handle, &Win32NoticePanel::hwnd_);
}

LRESULT Win32NoticePanel::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ERASEBKGND:
      return 1;  // painted whole in WM_PAINT
    case WM_PAINT:
      Paint();
      return 0;
    case WM_LBUTTONDOWN:
      ::SetFocus(hwnd_);
      return 0;
    case WM_LBUTTONUP:
      // The page opens on release, anywhere in the panel, and only once an address has been set.
      if (!url_.empty()) opener_(url_);
      return 0;
    case WM_GETDLGCODE:
      // Asks dialog-style key handling to hand over every key, including Enter and Escape.
      return DLGC_WANTALLKEYS;
    case WM_KEYDOWN:
      // Enter sends kStartCommand (6) and Escape sends kExitCommand (9) to the parent's
      // kButtonCommand handler; other keys go to DefWindowProcW.
      if (wParam == VK_ESCAPE || wParam == VK_RETURN) {
        ::SendMessageW(::GetParent(hwnd_), WindowMessages::kButtonCommand,
                       WPARAM(wParam == VK_RETURN ? kStartCommand : kExitCommand), 0);
        return 0;
      }
      break;
    default:
      break;
  }
  return ::DefWindowProcW(hwnd_, message, wParam, lParam);
}
