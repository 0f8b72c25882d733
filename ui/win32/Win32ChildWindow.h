#pragma once

#include <windows.h>

// How the window's own child controls (the skin buttons, the status panel,
// the plain notice panel) come to be: a window class of the program's, made
// on first use, and a child window of it whose messages go to the object
// that owns it. User-interface thread only.
namespace Win32ChildWindow {

// Registers class `className` (with `cursor`, one of the system's IDC_
// cursors) unless it exists, makes a child window of it at `rect` in `parent`
// with control id `controlId` and `style` (WS_CHILD is added), stores `owner`
// in the window's GWLP_USERDATA and sets `proc` as its window procedure.
// The messages of the creation itself go to DefWindowProc, so `proc` sees
// the window only once it is wholly made; a window created without
// WS_VISIBLE is shown by the caller once it is ready. Returns the window, or
// null (and no window) when the class cannot be registered or the window
// cannot be made.
HWND Create(const wchar_t* className, LPCWSTR cursor, DWORD style, HWND parent, const RECT& rect, int controlId,
            WNDPROC proc, void* owner);

}  // namespace Win32ChildWindow
