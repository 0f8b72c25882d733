#pragma once

#include <windows.h>

#include <string>

// The strip at the bottom of the main window: one status line in the top 20
// pixels and, below it, a silver-framed bar of 100 cells, one per percent.
// The picture is composed in a memory bitmap and copied in one piece, and the
// background is never erased on its own, so the strip never flickers.
//
// User-interface thread only; the worker's texts and percentages reach it
// through the main window.
class Win32StatusPanel {
 public:
  static constexpr COLORREF kBackground = RGB(255, 255, 255);
  static constexpr COLORREF kTextColour = RGB(145, 145, 145);
  static constexpr COLORREF kFrameColour = RGB(192, 192, 192);
  static constexpr int kTextHeight = 20;
  static constexpr int kCellWidth = 4;
  static constexpr int kCellHeight = 10;

  Win32StatusPanel() = default;
  ~Win32StatusPanel();
  Win32StatusPanel(const Win32StatusPanel&) = delete;
  Win32StatusPanel& operator=(const Win32StatusPanel&) = delete;

  // Makes the visible child window at `rect` in `parent`. False when the
  // window cannot be made.
  bool Create(HWND parent, const RECT& rect);

  // Replace the status line / the percentage and repaint when it changed.
  void SetText(const std::wstring& text);
  void SetProgress(int percent);
  const std::wstring& Text() const { return text_; }
  int Progress() const { return progress_; }
  HWND hwnd() const { return hwnd_; }

  // Draws the panel's picture for `text` and `percent` at `width` x `height`
  // onto `dc` at (0, 0). The main window's paint and the tests use it.
  static void Compose(HDC dc, int width, int height, const std::wstring& text, int percent);

  // The colour of row `y` (0 to 9) and column `x` (0 to 3) of a progress
  // cell: a vertical gradient from dark to pale green.
  static COLORREF CellColour(int x, int y);

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  void Paint();

  std::wstring text_;
  int progress_ = 0;
  HWND hwnd_ = nullptr;
};
