/*
 * Makes child windows whose messages reach an owning object. The class is registered on first use
 * with DefWindowProcW as its procedure. The window is created, then the owner is stored in
 * GWLP_USERDATA before the real procedure is swapped in, so that procedure finds its object from
 * its very first message.
 */
#include "ui/win32/Win32ChildWindow.h"

namespace {

// The class's procedure is DefWindowProc: each window gets its owner's right
// after creation, with the owner already in GWLP_USERDATA.
bool EnsureClass(const wchar_t* className, LPCWSTR cursor) {
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  // A class this module already registered is reused as it is.
  if (::GetClassInfoExW(instance, className, &wc)) return true;
  // Clears whatever the failed lookup may have written into wc.
  wc = WNDCLASSEXW{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = instance;
  wc.hCursor = ::LoadCursorW(nullptr, cursor);
  wc.lpszClassName = className;
  // Losing a registration race to a class of the same name still counts as success.
  return ::RegisterClassExW(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

namespace Win32ChildWindow {

HWND Create(const wchar_t* className, LPCWSTR cursor, DWORD style, HWND parent, const RECT& rect, int controlId,
            WNDPROC proc, void* owner) {
  if (!EnsureClass(className, cursor)) return nullptr;
  HWND hwnd = ::CreateWindowExW(
      0, className, L"", style | WS_CHILD, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, parent,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(controlId)), ::GetModuleHandleW(nullptr), nullptr);
  // On failure the class stays registered for the next try.
  if (hwnd == nullptr) return nullptr;
  ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owner));
  ::SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc));
  return hwnd;
}

}  // namespace Win32ChildWindow
