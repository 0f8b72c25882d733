#include "ui/QtSessionLink.h"

#include <QMessageBox>
#include <QMetaObject>
#include <QThread>

struct QtSessionLink::Call {
  bool done = false;  // guarded by the link's mutex
  BoxAnswer answer = BoxAnswer::Ok;
};

QtSessionLink::QtSessionLink() : relay_(std::make_unique<QObject>()) {}

QtSessionLink::~QtSessionLink() { Detach(); }

void QtSessionLink::Attach(SessionLinkTarget* target) {
  target_ = target;
  statusPosted_.store(false);
  std::lock_guard lock(mutex_);
  attached_.store(target != nullptr);
}

void QtSessionLink::Detach() {
  target_ = nullptr;
  {
    std::lock_guard lock(mutex_);
    attached_.store(false);
  }
  done_.notify_all();
  // Boxes still up belong to a pass that can no longer report anything.
  for (const QPointer<QMessageBox>& box : boxes_)
    if (box) box->deleteLater();
  boxes_.clear();
}

std::shared_ptr<QtSessionLink::Call> QtSessionLink::runAndWait(
    const std::function<void(const std::shared_ptr<Call>&)>& work) {
  auto call = std::make_shared<Call>();
  if (QThread::currentThread() == relay_->thread()) {
    // Called on the window's own thread (a test driving the link directly):
    // posting and waiting would wait for ourselves.
    if (!attached_.load()) return nullptr;
    work(call);
    std::lock_guard lock(mutex_);
    return call->done ? call : nullptr;
  }
  std::unique_lock lock(mutex_);
  if (!attached_.load()) return nullptr;
  QMetaObject::invokeMethod(
      relay_.get(), [work, call] { work(call); }, Qt::QueuedConnection);
  // Detach wakes this wait, so a window that closes (or an event loop that
  // stops) never leaves the worker hanging.
  done_.wait(lock, [&] { return call->done || !attached_.load(); });
  return call->done ? call : nullptr;
}

void QtSessionLink::finish(const std::shared_ptr<Call>& call, BoxAnswer answer) {
  {
    std::lock_guard lock(mutex_);
    call->answer = answer;
    call->done = true;
  }
  done_.notify_all();
}

void QtSessionLink::EnableStart() {
  runAndWait([this](const std::shared_ptr<Call>& call) {
    if (target_) target_->OnEnableStart();
    finish(call, BoxAnswer::Ok);
  });
}

void QtSessionLink::NavigateNotice(const std::string& url) {
  runAndWait([this, url](const std::shared_ptr<Call>& call) {
    if (target_) target_->OnNavigateNotice(url);
    finish(call, BoxAnswer::Ok);
  });
}

SessionLink::BoxAnswer QtSessionLink::ShowMessageBox(const std::string& caption, const std::string& text,
                                                     BoxButtons buttons) {
  const BoxAnswer fallback = buttons == BoxButtons::YesNo ? BoxAnswer::No : BoxAnswer::Ok;
  const auto call = runAndWait([this, caption, text, buttons, fallback](const std::shared_ptr<Call>& pending) {
    if (!target_) {
      finish(pending, fallback);
      return;
    }
    // No owner and no modality: the box holds up only the worker, and the
    // main window keeps answering Exit while it is up.
    const bool yesNo = buttons == BoxButtons::YesNo;
    auto* box =
        new QMessageBox(yesNo ? QMessageBox::Question : QMessageBox::NoIcon, QString::fromUtf8(caption),
                        QString::fromUtf8(text), yesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok);
    box->setObjectName(QStringLiteral("SessionMessageBox"));
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::finished, box, [this, pending, box, fallback](int) {
      const QAbstractButton* clicked = box->clickedButton();
      BoxAnswer answer = fallback;
      if (clicked && clicked == box->button(QMessageBox::Yes))
        answer = BoxAnswer::Yes;
      else if (clicked && clicked == box->button(QMessageBox::Ok))
        answer = BoxAnswer::Ok;
      finish(pending, answer);
    });
    boxes_.emplace_back(box);
    box->show();
  });
  if (!call) return fallback;
  std::lock_guard lock(mutex_);
  return call->answer;
}

void QtSessionLink::ShowStopBox(const std::string& caption, const std::string& text, const std::string& reason) {
  (void)ShowMessageBox(caption, reason.empty() ? text : text + "\n" + reason, BoxButtons::Ok);
}

void QtSessionLink::PassStopped(const std::string& reason, StopShown shown) {
  if (shown != StopShown::kNothing) return;
  runAndWait([this, reason](const std::shared_ptr<Call>& call) {
    if (target_) target_->OnStopReason(reason);
    finish(call, BoxAnswer::Ok);
  });
}

bool QtSessionLink::StatusPanelExists() const { return attached_.load(); }

void QtSessionLink::StatusChanged() {
  // A burst of changes costs one posted event: the window reads the latest
  // text and percentage when it gets to it. No lock is taken here.
  if (!attached_.load() || statusPosted_.exchange(true)) return;
  QMetaObject::invokeMethod(
      relay_.get(),
      [this] {
        statusPosted_.store(false);
        if (target_) target_->OnStatusChanged();
      },
      Qt::QueuedConnection);
}
