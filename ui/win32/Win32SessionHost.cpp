#include "ui/win32/Win32SessionHost.h"

#include <windows.h>

#include <shellapi.h>

#include <utility>

#include "session/PatchSession.h"
#include "session/WebLinks.h"
#include "ui/win32/WideText.h"

Win32SessionHost::Win32SessionHost(PatchSession& session, WorkerEnd end, UrlOpener opener)
    : session_(session), end_(end), opener_(std::move(opener)) {
  if (!opener_) {
    opener_ = [](const std::wstring& url) {
      ::ShellExecuteW(nullptr, L"open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    };
  }
}

Win32SessionHost::~Win32SessionHost() {
  if (!worker_.joinable()) return;
  if (end_ == WorkerEnd::Join)
    worker_.join();
  else
    worker_.detach();
}

void Win32SessionHost::StartWorker(SessionLink& link) {
  if (worker_.joinable()) return;
  session_.SetLink(&link);
  PatchSession* session = &session_;
  worker_ = std::thread([session] { session->Run(); });
}

void Win32SessionHost::JoinWorker() {
  if (worker_.joinable()) worker_.join();
}

bool Win32SessionHost::Finished() const { return session_.finished(); }

void Win32SessionHost::LaunchGame() { session_.LaunchGame(); }

void Win32SessionHost::OpenWebPage(int commandId) {
  switch (commandId) {
    case int(WebPage::Beginner):
    case int(WebPage::Support):
    case int(WebPage::GMs):
    case int(WebPage::Home):
      opener_(WideFromUtf8(WebPageUrl(session_.config(), WebPage(commandId))));
      break;
    default:
      break;
  }
}

std::string Win32SessionHost::StatusText() const { return session_.statusPanel().Text(); }

int Win32SessionHost::StatusProgress() const { return session_.statusPanel().Progress(); }
