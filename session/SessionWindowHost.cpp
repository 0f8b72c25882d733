/*
 * Runs the patch session's single pass on a worker thread and passes the window's requests for the
 * launch, the status and the web pages on to the session.
 */
#include "session/SessionWindowHost.h"

#include "session/PatchSession.h"
#include "session/WebLinks.h"

SessionWindowHost::SessionWindowHost(PatchSession& session, WorkerEnd end) : session_(session), end_(end) {}

SessionWindowHost::~SessionWindowHost() {
  // A thread that was never started, or was already joined, has nothing to end. A thread still
  // joinable when it is destroyed would call std::terminate, so it is joined or detached according
  // to end_.
  if (!worker_.joinable()) return;
  if (end_ == WorkerEnd::Join)
    worker_.join();
  else
    worker_.detach();
}

void SessionWindowHost::StartWorker(SessionLink& link) {
  // A session runs one pass in its life, so not even a worker that has
  // ended is started again.
  if (started_) return;
  started_ = true;
  // The link is set before the thread exists, so the worker sees it from its first step.
  session_.SetLink(&link);
  // The lambda captures the session, not the host, so the worker never touches the host's own
  // members.
  PatchSession* session = &session_;
  worker_ = std::thread([session] { session->Run(); });
}

void SessionWindowHost::JoinWorker() {
  if (worker_.joinable()) worker_.join();
}

bool SessionWindowHost::Finished() const { return session_.finished(); }

void SessionWindowHost::LaunchGame() { session_.LaunchGame(); }

void SessionWindowHost::OpenWebPage(int commandId) {
  switch (commandId) {
    case int(WebPage::Beginner):
    case int(WebPage::Support):
    case int(WebPage::GMs):
    case int(WebPage::Home):
      // The cast is only reached for ids matching an enumerator. For example, 7 opens the Home
      // page, while 3 falls through to default and opens nothing.
      OpenUrl(WebPageUrl(session_.config(), WebPage(commandId)));
      break;
    default:
      break;
  }
}

std::string SessionWindowHost::StatusText() const { return session_.statusPanel().Text(); }

int SessionWindowHost::StatusProgress() const { return session_.statusPanel().Progress(); }
