#pragma once

#include <windows.h>

// The window procedure of a window whose messages go to the object that owns
// it (kept in the window's GWLP_USERDATA): `handle` takes every message but
// the last. On WM_NCDESTROY the owner forgets the window (`window` becomes
// null) and the window forgets its owner, so nothing reaches an owner after
// its window is gone. Before an owner is stored, DefWindowProc answers.
template <class Owner>
LRESULT OwnedWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                        LRESULT (Owner::*handle)(UINT, WPARAM, LPARAM), HWND Owner::*window) {
  auto* owner = reinterpret_cast<Owner*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (owner == nullptr) return ::DefWindowProcW(hwnd, message, wParam, lParam);
  if (message == WM_NCDESTROY) {
    owner->*window = nullptr;
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    return ::DefWindowProcW(hwnd, message, wParam, lParam);
  }
  return (owner->*handle)(message, wParam, lParam);
}
