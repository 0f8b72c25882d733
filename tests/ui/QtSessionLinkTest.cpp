#include "ui/QtSessionLink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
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

  std::vector<std::string> calls;  // user-interface thread only
  int repaints = 0;
};

bool SessionBoxShown() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->objectName() == QStringLiteral("SessionMessageBox") && widget->isVisible()) return true;
  return false;
}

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

}  // namespace
