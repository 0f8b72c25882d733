#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "session/MainDialogHost.h"
#include "ui/win32/SkinImage.h"

// Runs the thread's messages until `done` holds or `timeout` passed; true
// when `done` held.
inline bool PumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(20000)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) continue;
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

// Runs every message already queued.
inline void Pump() {
  (void)PumpUntil([] { return false; }, std::chrono::milliseconds(50));
}

// A left click at (x, y) in `window`'s client area, as posted mouse messages.
inline void PostClick(HWND window, int x, int y) {
  ::PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
  ::PostMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
  Pump();
}

// A host with nothing behind it: records what the window asks of it.
class RecordingHost : public MainDialogHost {
 public:
  void StartWorker(SessionLink&) override { ++workersStarted; }
  bool Finished() const override { return finished; }
  void LaunchGame() override { ++launches; }
  void OpenWebPage(int commandId) override { pagesOpened.push_back(commandId); }
  std::string StatusText() const override { return statusText; }
  int StatusProgress() const override { return progress; }

  int workersStarted = 0;
  bool finished = false;
  int launches = 0;
  std::vector<int> pagesOpened;
  std::string statusText;
  int progress = 0;
};

// An image of `width` x `height` filled with `colour` (a COLORREF).
inline void FillImage(SkinImage& image, int width, int height, COLORREF colour) {
  ASSERT_TRUE(image.Create(width, height));
  const RECT all{0, 0, width, height};
  ::SetBkColor(image.dc(), colour);
  ::ExtTextOutW(image.dc(), 0, 0, ETO_OPAQUE, &all, nullptr, 0, nullptr);
  ::GdiFlush();
}

// `colour` (a COLORREF) as the image reads it (0x00RRGGBB).
inline uint32_t AsPixel(COLORREF colour) {
  return (uint32_t(GetRValue(colour)) << 16) | (uint32_t(GetGValue(colour)) << 8) | GetBValue(colour);
}
