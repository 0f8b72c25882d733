#include "ui/win32/Win32StatusPanel.h"

#include <algorithm>

#include "ui/win32/OwnedWindowProc.h"
#include "ui/win32/Win32ChildWindow.h"

namespace {

constexpr wchar_t kClassName[] = L"PatchClientStatusPanel";
constexpr int kControlId = 1;

// 8.5-point Verdana at the screen's resolution; the system picks the closest
// face where Verdana is missing, and falls back per character for Hangul.
HFONT MakeTextFont(HDC dc) {
  const int height = -::MulDiv(85, ::GetDeviceCaps(dc, LOGPIXELSY), 720);
  return ::CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, L"Verdana");
}

void Fill(HDC dc, int x, int y, int width, int height, COLORREF colour) {
  if (width <= 0 || height <= 0) return;
  const RECT rect{x, y, x + width, y + height};
  ::SetBkColor(dc, colour);
  ::ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &rect, nullptr, 0, nullptr);
}

}  // namespace

COLORREF Win32StatusPanel::CellColour(int x, int y) {
  // First column, top row first; the last column is one bluer.
  static constexpr int kColumn[kCellHeight][3] = {{179, 202, 103}, {182, 204, 109}, {185, 206, 116}, {188, 209, 123},
                                                  {194, 212, 132}, {197, 215, 141}, {203, 219, 151}, {208, 222, 161},
                                                  {213, 225, 172}, {218, 230, 182}};
  y = std::clamp(y, 0, kCellHeight - 1);
  const int d = x == kCellWidth - 1 ? 1 : 0;
  return RGB(kColumn[y][0], kColumn[y][1], std::min(255, kColumn[y][2] + d));
}

void Win32StatusPanel::Compose(HDC dc, int width, int height, const std::wstring& text, int percent) {
  Fill(dc, 0, 0, width, height, kBackground);
  if (!text.empty()) {
    HFONT font = MakeTextFont(dc);
    HGDIOBJ oldFont = font != nullptr ? ::SelectObject(dc, font) : nullptr;
    ::SetTextColor(dc, kTextColour);
    ::SetBkColor(dc, kBackground);
    ::SetBkMode(dc, OPAQUE);
    RECT rect{0, 0, width, height};
    ::DrawTextW(dc, text.c_str(), int(std::min<size_t>(text.size(), 0x7FFFFFFF)), &rect,
                DT_CENTER | DT_TOP | DT_NOPREFIX | DT_SINGLELINE);
    if (oldFont != nullptr) ::SelectObject(dc, oldFont);
    if (font != nullptr) ::DeleteObject(font);
  }

  // The bar: a silver frame below the text line, white inside.
  Fill(dc, 0, kTextHeight, width, height - kTextHeight, kFrameColour);
  const int innerHeight = height - 22;
  Fill(dc, 2, 21, width - 3, innerHeight, kBackground);

  // Each cell shows the cell image's top-left block; where a cell is wider
  // than the image, the white background stays and makes the gap.
  const int cellWidth = (width - 2) / 100;
  if (percent <= 0 || cellWidth <= 0 || innerHeight <= 0) return;
  // A percentage above 100 would draw past the right edge: stop there.
  const int cells = std::min(percent, (width - 2) / cellWidth + 1);
  const int drawnWidth = std::min(cellWidth, kCellWidth);
  const int drawnHeight = std::min(innerHeight, kCellHeight);
  // The first cell pixel by pixel, the others copied from it.
  for (int row = 0; row < drawnHeight; ++row)
    for (int column = 0; column < drawnWidth; ++column) ::SetPixelV(dc, 2 + column, 21 + row, CellColour(column, row));
  for (int i = 1; i < cells; ++i) ::BitBlt(dc, 2 + i * cellWidth, 21, drawnWidth, drawnHeight, dc, 2, 21, SRCCOPY);
}

Win32StatusPanel::~Win32StatusPanel() {
  if (hwnd_ != nullptr) ::DestroyWindow(hwnd_);
}

bool Win32StatusPanel::Create(HWND parent, const RECT& rect) {
  if (hwnd_ != nullptr) return false;
  // Made hidden and shown once its own procedure is in place, so the first
  // paint is its own.
  hwnd_ = Win32ChildWindow::Create(kClassName, IDC_ARROW, WS_CLIPSIBLINGS | WS_CLIPCHILDREN, parent, rect, kControlId,
                                   &Win32StatusPanel::Proc, this);
  if (hwnd_ == nullptr) return false;
  ::ShowWindow(hwnd_, SW_SHOWNA);
  return true;
}

void Win32StatusPanel::SetText(const std::wstring& text) {
  if (text == text_) return;
  text_ = text;
  if (hwnd_ != nullptr) ::InvalidateRect(hwnd_, nullptr, FALSE);
}

void Win32StatusPanel::SetProgress(int percent) {
  if (percent == progress_) return;
  progress_ = percent;
  if (hwnd_ != nullptr) ::InvalidateRect(hwnd_, nullptr, FALSE);
}

void Win32StatusPanel::Paint() {
  PAINTSTRUCT paint;
  HDC dc = ::BeginPaint(hwnd_, &paint);
  RECT client;
  ::GetClientRect(hwnd_, &client);
  const int width = int(client.right);
  const int height = int(client.bottom);
  HDC memory = ::CreateCompatibleDC(dc);
  HBITMAP bitmap = memory != nullptr ? ::CreateCompatibleBitmap(dc, std::max(width, 1), std::max(height, 1)) : nullptr;
  if (bitmap != nullptr) {
    HGDIOBJ old = ::SelectObject(memory, bitmap);
    Compose(memory, width, height, text_, progress_);
    ::BitBlt(dc, 0, 0, width, height, memory, 0, 0, SRCCOPY);
    ::SelectObject(memory, old);
  } else {
    // Without a memory bitmap the picture is drawn straight on: it may
    // flicker, but it shows.
    Compose(dc, width, height, text_, progress_);
  }
  if (bitmap != nullptr) ::DeleteObject(bitmap);
  if (memory != nullptr) ::DeleteDC(memory);
  ::EndPaint(hwnd_, &paint);
}

LRESULT CALLBACK Win32StatusPanel::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return OwnedWindowProc(hwnd, message, wParam, lParam, &Win32StatusPanel::Handle, &Win32StatusPanel::hwnd_);
}

LRESULT Win32StatusPanel::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ERASEBKGND:
      return 0;
    case WM_PAINT:
      Paint();
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(hwnd_, message, wParam, lParam);
}
