#pragma once

#include <windows.h>

#include <string>

#include "ui/win32/SkinImage.h"
#include "ui/win32/Win32SkinRegion.h"

// A bitmap button of the skinned window: a child window cut to the shape of
// the first frame of its bitmap, a strip of four frames side by side (normal,
// hover, pressed, disabled). A click (press and release with the pointer
// inside the shape) sends the button-command message with the command id to
// the parent; a press dragged out and released outside sends nothing, and
// dragging back in before the release counts again. It shows a hand cursor
// and a tooltip with its caption.
//
// User-interface thread only. The object must outlive its window.
class Win32SkinButton {
 public:
  enum VisualState { kNormal = 0, kHover = 1, kPressed = 2, kDisabled = 3 };
  enum TooltipMode { kTooltipPlain = 0, kTooltipBalloon = 1 };

  // No window exists yet. The frame (x0, y0)-(x1, y1) is the first state's
  // rectangle in the bitmap.
  Win32SkinButton(int commandId, int x0, int y0, int x1, int y1, int tooltipMode, std::wstring tooltipText,
                  std::wstring bitmapPath);
  ~Win32SkinButton();
  Win32SkinButton(const Win32SkinButton&) = delete;
  Win32SkinButton& operator=(const Win32SkinButton&) = delete;

  // Makes the window at `rect` in `parent`, loads the bitmap and cuts the
  // window to its first frame. True when the button is shown; a bitmap that
  // cannot be loaded or has no opaque pixel leaves the button hidden for good.
  bool Create(HWND parent, const RECT& rect);

  // Shows the state's frame; repaints only when the state changes.
  void SetState(int state);
  int State() const { return state_; }
  int CommandId() const { return commandId_; }
  HWND hwnd() const { return hwnd_; }

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  bool InsideShape(LPARAM lParam) const;
  void AddTooltip();

  int commandId_;
  RECT frame_;
  int tooltipMode_;
  std::wstring tooltipText_;
  std::wstring bitmapPath_;
  int state_ = kNormal;
  bool pressedInside_ = false;
  bool tracking_ = false;
  HWND hwnd_ = nullptr;
  HWND tooltip_ = nullptr;
  SkinImage bitmap_;
  Win32SkinRegion region_;
};
