#include "ui/QtSessionLink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QWidget>

#include "tests/ui/UiFixtures.h"
#include "ui/SessionLinkTarget.h"

namespace {

// Stands in for the window: the link needs nothing more of it.
class RecordingTarget : public SessionLinkTarget {
 public:
  void OnEnableStart() override { calls.push_back("start"); }
  void OnNavigateNotice(const std::string& url) override { calls.push_back("notice " + url); }
  void OnStatusChanged() override { ++repaints; }
  void OnStopReason(const std::string& reason) override { calls.push_back("stopped " + reason); }

  std::vector<std::string> calls;  // user-interface thread only
  int repaints = 0;
};

QMessageBox* ShownSessionBox() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->objectName() == QStringLiteral("SessionMessageBox") && widget->isVisible())
      return qobject_cast<QMessageBox*>(widget);
  return nullptr;
}

bool SessionBoxShown() { return ShownSessionBox() != nullptr; }

// The worker's requests reach whatever target is attached, on the window's
// thread, and detaching releases a worker that waits on a box.
TEST(QtSessionLink, ServesAnyTargetAndDetachReleasesAWaitingWorker) {
  QtSessionLink link;
  RecordingTarget target;
  link.Attach(&target);
  std::atomic<int> stage{0};
  std::atomic<SessionLink::BoxAnswer> answer{SessionLink::BoxAnswer::Yes};
  std::thread worker([&] {
    link.EnableStart();
    link.NavigateNotice("http://site.test/notice.html");
    for (int i = 0; i < 50; ++i) link.StatusChanged();
    stage = 1;
    answer = link.ShowMessageBox("Error", "Compact?", SessionLink::BoxButtons::YesNo);
    stage = 2;
  });
  ASSERT_TRUE(WaitUntil([&] { return SessionBoxShown(); }));
  EXPECT_EQ(target.calls, (std::vector<std::string>{"start", "notice http://site.test/notice.html"}));
  EXPECT_GE(target.repaints, 1);
  EXPECT_EQ(stage.load(), 1);

  link.Detach();
  worker.join();  // would hang if the wait were not woken
  EXPECT_EQ(stage.load(), 2);
  EXPECT_EQ(answer.load(), SessionLink::BoxAnswer::No);
  EXPECT_TRUE(WaitUntil([] { return !SessionBoxShown(); }));
}

// A stop's reason reaches the window twice over: below the text of the box
// the pass stops with, and in the status line only where the pass showed
// nothing else.
TEST(QtSessionLink, StopReasonsGoBelowTheBoxTextOrIntoTheStatusLine) {
  QtSessionLink link;
  RecordingTarget target;
  link.Attach(&target);
  std::atomic<bool> done{false};
  std::thread worker([&] {
    link.PassStopped("web.test:80 /dir/patch_allow.txt: connection refused", SessionLink::StopShown::kNothing);
    link.PassStopped("shown already", SessionLink::StopShown::kStatus);
    link.ShowStopBox("Error", "?? ?? ??", "ddata.dpk: held by another process");
    done = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return SessionBoxShown(); }));
  QMessageBox* box = ShownSessionBox();
  EXPECT_EQ(box->text(), QString::fromUtf8("?? ?? ??\nddata.dpk: held by another process"));
  EXPECT_EQ(box->windowTitle(), QStringLiteral("Error"));
  box->button(QMessageBox::Ok)->click();
  worker.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(target.calls, std::vector<std::string>{"stopped web.test:80 /dir/patch_allow.txt: connection refused"});
  link.Detach();
}

}  // namespace
