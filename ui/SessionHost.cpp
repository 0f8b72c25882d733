/*
 * Hands the session and worker-end choice to SessionWindowHost, and opens each URL through the
 * held opener, which defaults to QDesktopServices::openUrl.
 */
#include "ui/SessionHost.h"

#include <QDesktopServices>
#include <QUrl>

#include <utility>

SessionHost::SessionHost(PatchSession& session, WorkerEnd end, UrlOpener opener)
    : SessionWindowHost(session, end), opener_(std::move(opener)) {
  if (!opener_) opener_ = [](const QUrl& url) { QDesktopServices::openUrl(url); };
}

void SessionHost::OpenUrl(const std::string& url) { opener_(QUrl(QString::fromStdString(url))); }
