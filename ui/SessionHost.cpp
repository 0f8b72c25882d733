#include "ui/SessionHost.h"

#include <QDesktopServices>
#include <QUrl>

#include "session/PatchSession.h"
#include "session/WebLinks.h"

SessionHost::SessionHost(PatchSession& session, WorkerEnd end, UrlOpener opener)
    : session_(session), end_(end), opener_(std::move(opener)) {
  if (!opener_) opener_ = [](const QUrl& url) { QDesktopServices::openUrl(url); };
}

SessionHost::~SessionHost() {
  if (!worker_.joinable()) return;
  if (end_ == WorkerEnd::Join)
    worker_.join();
  else
    worker_.detach();
}

void SessionHost::StartWorker(SessionLink& link) {
  if (worker_.joinable()) return;
  session_.SetLink(&link);
  PatchSession* session = &session_;
  worker_ = std::thread([session] { session->Run(); });
}

void SessionHost::JoinWorker() {
  if (worker_.joinable()) worker_.join();
}

bool SessionHost::Finished() const { return session_.finished(); }

void SessionHost::LaunchGame() { session_.LaunchGame(); }

void SessionHost::OpenWebPage(int commandId) {
  switch (commandId) {
    case int(WebPage::Beginner):
    case int(WebPage::Support):
    case int(WebPage::GMs):
    case int(WebPage::Home):
      opener_(QUrl(QString::fromStdString(WebPageUrl(session_.config(), WebPage(commandId)))));
      break;
    default:
      break;
  }
}

std::string SessionHost::StatusText() const { return session_.statusPanel().Text(); }

int SessionHost::StatusProgress() const { return session_.statusPanel().Progress(); }
