/*
 * Runs one skinned button window. Create makes it hidden, cuts it to the opaque pixels of its
 * first bitmap frame and then shows it, and the procedure turns mouse messages into the four
 * visual states. A press captures the mouse, pressedInside_ follows the pointer while captured,
 * and only a release with it still set sends the command to the parent. Painting copies the
 * state's frame from the bitmap strip.
 */
#include "ui/win32/Win32SkinButton.h"

#include <commctrl.h>
#include <windowsx.h>

#include <utility>

#include "ui/win32/OwnedWindowProc.h"
#include "ui/win32/Win32ChildWindow.h"
#include "ui/win32/WindowMessages.h"

namespace {

constexpr wchar_t kClassName[] = L"PatchClientSkinButton";
constexpr int kControlId = 1;

}  // namespace

Win32SkinButton::Win32SkinButton(int commandId, int x0, int y0, int x1, int y1, int tooltipMode,
                                 std::wstring tooltipText, std::wstring bitmapPath)
    : commandId_(commandId),
      frame_{x0, y0, x1, y1},
      tooltipMode_(tooltipMode),
      tooltipText_(std::move(tooltipText)),
      bitmapPath_(std::move(bitmapPath)) {}

Win32SkinButton::~Win32SkinButton() {
  if (hwnd_ != nullptr) ::DestroyWindow(hwnd_);
}

bool Win32SkinButton::Create(HWND parent, const RECT& rect) {
  // A second Create is refused, also after one that failed further down, since the window made
  // there is kept.
  if (hwnd_ != nullptr) return false;
  // Made hidden: it shows once it is cut to its shape.
  hwnd_ = Win32ChildWindow::Create(kClassName, IDC_HAND, WS_CLIPSIBLINGS | WS_CLIPCHILDREN, parent, rect, kControlId,
                                   &Win32SkinButton::Proc, this);
  if (hwnd_ == nullptr) return false;

  if (!bitmap_.Load(bitmapPath_)) return false;
  if (!region_.Build(bitmap_, frame_, Win32SkinRegion::kKeyColour, Win32SkinRegion::kTolerance)) return false;
  // From here the window system owns the region.
  ::SetWindowRgn(hwnd_, region_.Release(), TRUE);
  ::ShowWindow(hwnd_, SW_SHOWNA);
  // Any other mode value leaves the button without a tooltip.
  if (tooltipMode_ == kTooltipPlain || tooltipMode_ == kTooltipBalloon) AddTooltip();
  return true;
}

void Win32SkinButton::AddTooltip() {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
  ::InitCommonControlsEx(&controls);
  DWORD style = WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP;
  if (tooltipMode_ == kTooltipBalloon) style |= TTS_BALLOON;
  tooltip_ = ::CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, style, 0, 0, 20, 20, hwnd_, nullptr,
                               ::GetModuleHandleW(nullptr), nullptr);
  if (tooltip_ == nullptr) return;
  ::SetWindowPos(hwnd_, tooltip_, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  TOOLINFOW tool{};
  // The size every version of the common controls accepts.
  tool.cbSize = TTTOOLINFOW_V2_SIZE;
  // The tooltip subclasses the button to see its mouse messages itself, so Handle need not relay
  // them.
  tool.uFlags = TTF_SUBCLASS;
  tool.hwnd = hwnd_;
  tool.uId = 0;
  ::GetClientRect(hwnd_, &tool.rect);
  tool.lpszText = tooltipText_.data();
  ::SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

void Win32SkinButton::SetState(int state) {
  if (state == state_) return;
  state_ = state;
  if (hwnd_ != nullptr) ::InvalidateRect(hwnd_, nullptr, FALSE);
}

// lParam holds client coordinates; when GetWindowRgn reports an error, the client rectangle stands
// in for the shape.
bool Win32SkinButton::InsideShape(LPARAM lParam) const {
  const int x = GET_X_LPARAM(lParam);
  const int y = GET_Y_LPARAM(lParam);
  HRGN shape = ::CreateRectRgn(0, 0, 0, 0);
  if (shape == nullptr) return false;
  bool inside = false;
  if (::GetWindowRgn(hwnd_, shape) != ERROR) {
    inside = ::PtInRegion(shape, x, y) != FALSE;
  } else {
    RECT client;
    ::GetClientRect(hwnd_, &client);
    inside = x >= client.left && x < client.right && y >= client.top && y < client.bottom;
  }
  ::DeleteObject(shape);
  return inside;
}

LRESULT CALLBACK Win32SkinButton::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return OwnedWindowProc(hwnd, message, wParam, lParam, &Win32SkinButton::Handle, &Win32SkinButton::hwnd_);
}

LRESULT Win32SkinButton::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ERASEBKGND:
      return 0;  // the paint covers every pixel
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = ::BeginPaint(hwnd_, &paint);
      if (!bitmap_.empty()) {
        const int width = int(frame_.right - frame_.left);
        const int height = int(frame_.bottom - frame_.top);
        ::BitBlt(dc, 0, 0, width, height, bitmap_.dc(), width * state_ + int(frame_.left), int(frame_.top), SRCCOPY);
      }
      ::EndPaint(hwnd_, &paint);
      return 0;
    }
    case WM_LBUTTONDOWN:
      // The system sends a disabled window no input, but a posted click still
      // arrives: it must not count either.
      if (!::IsWindowEnabled(hwnd_)) return 0;
      SetState(kPressed);
      ::SetCapture(hwnd_);
      pressedInside_ = true;
      return 0;
    case WM_MOUSEMOVE:
      // While captured, moving in and out of the shape toggles between pressed and normal; without
      // capture, any move shows hover.
      if (::GetCapture() == hwnd_) {
        pressedInside_ = InsideShape(lParam);
        SetState(pressedInside_ ? kPressed : kNormal);
      } else {
        SetState(kHover);
      }
      // TME_LEAVE fires once, so tracking is armed again on the first move after each leave.
      if (!tracking_) {
        TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, hwnd_, 0};
        tracking_ = ::TrackMouseEvent(&track) != FALSE;
      }
      return 0;
    case WM_MOUSELEAVE:
      tracking_ = false;
      // A captured press keeps its state until release, and a disabled button keeps its disabled
      // frame.
      if (::GetCapture() != hwnd_ && ::IsWindowEnabled(hwnd_)) SetState(kNormal);
      return 0;
    case WM_LBUTTONUP:
      if (::GetCapture() == hwnd_) {
        // Releasing the capture abandons the press (WM_CAPTURECHANGED), so
        // whether it counts is read first.
        const bool click = pressedInside_;
        pressedInside_ = false;
        ::ReleaseCapture();
        SetState(kNormal);
        // Sent, so the parent acts on the command before this handler returns.
        if (click) ::SendMessageW(::GetParent(hwnd_), WindowMessages::kButtonCommand, WPARAM(commandId_), 0);
      }
      return 0;
    case WM_CAPTURECHANGED:
      // Capture taken away (a box popping up, the window losing focus): the
      // press is abandoned.
      if (reinterpret_cast<HWND>(lParam) != hwnd_) pressedInside_ = false;
      return 0;
    case WM_ENABLE:
      // Disabling drops a press in progress; enabling always returns to the normal frame.
      if (wParam == FALSE) pressedInside_ = false;
      SetState(wParam != FALSE ? kNormal : kDisabled);
      return 0;
    case WM_DESTROY:
      if (tooltip_ != nullptr) ::DestroyWindow(tooltip_);
      // Cleared so the handle is not used once the tooltip window is gone.
      tooltip_ = nullptr;
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(hwnd_, message, wParam, lParam);
}
