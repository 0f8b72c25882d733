/*
 * Forwards the session's page addresses to an opener after widening them from UTF-8; when none is
 * given, the shell's open verb shows the page.
 */
#include "ui/win32/Win32SessionHost.h"

#include <windows.h>

#include <shellapi.h>

#include <utility>

#include "ui/win32/WideText.h"

Win32SessionHost::Win32SessionHost(PatchSession& session, WorkerEnd end, UrlOpener opener)
    : SessionWindowHost(session, end), opener_(std::move(opener)) {
  if (!opener_) {
    opener_ = [](const std::wstring& url) {
      ::ShellExecuteW(nullptr, L"open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    };
  }
}

void Win32SessionHost::OpenUrl(const std::string& url) { opener_(WideFromUtf8(url)); }
