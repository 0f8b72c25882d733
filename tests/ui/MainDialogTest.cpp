/*
 * Drives a real MainDialog through QTest, with a FakeHost whose script runs as the worker, and
 * checks its layout, its button states, the ways it closes and the requests the worker sends
 * through the link. The fixture's open builds a fresh host and window in a skinned game directory.
 * TearDown destroys the window first, so the link detaches and any worker waiting on a box wakes,
 * and then joins the worker. Tests that loop call TearDown themselves between rounds before
 * opening again. Pointer input goes through the window handle, so the toolkit routes it as it
 * would a real mouse.
 */
#include "ui/MainDialog.h"

#include <atomic>
#include <memory>

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWebEngineView>

#include "tests/ui/PageServer.h"
#include "tests/ui/UiFixtures.h"
#include "ui/CFileView.h"
#include "ui/PatchClientApp.h"
#include "ui/QtSessionLink.h"
#include "ui/StatusPanel.h"

namespace {

// The centre of a button, in the main window's coordinates.
QPoint centreOf(MainDialog& dialog, int commandId) { return dialog.Button(commandId).geometry().center(); }

// Finds the visible top-level message box the link shows for the worker, by its object name, or
// returns null when none is up, so tests can wait for one to appear or to vanish.
QMessageBox* sessionBox() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "SessionMessageBox" && w->isVisible()) return qobject_cast<QMessageBox*>(w);
  return nullptr;
}

// A main window in a game directory with the generated skin. The link is
// declared first so it outlives the window; the host last so its worker is
// joined before anything else goes.
class MainDialogTest : public ::testing::Test {
 protected:
  // Each call makes a new host running the given script and a window sharing the fixture's link.
  // Initialise is asserted before show, so a missing skin fails here. The window handle is kept
  // for pointer events.
  void open(FakeHost::Script script = {}) {
    host_ = std::make_unique<FakeHost>(std::move(script));
    dialog_ = std::make_unique<MainDialog>(*host_, link_);
    ASSERT_TRUE(dialog_->Initialise());
    dialog_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
    window_ = dialog_->windowHandle();
  }
  void TearDown() override {
    dialog_.reset();  // detaches the link, which wakes a waiting worker
    // The null check lets TearDown run again after a test has already called it and reset host_.
    if (host_) host_->JoinWorker();
  }
  void click(QPoint at) { QTest::mouseClick(window_, Qt::LeftButton, {}, at); }
  bool closed() const { return !dialog_->isVisible(); }
  // The web view gets its focus proxy only once it has started, so this waits up to 5 s for it.
  // Keys and drops go to the proxy, or to the view itself if no proxy ever appears.
  QWidget* noticeInput() {
    CFileView* view = dialog_->NoticeView();
    WaitUntil([view] { return view->focusProxy() != nullptr; }, 5000);
    return view->focusProxy() ? view->focusProxy() : view;
  }

  // Holds the game directory with the generated skin. As the first member it is built before any
  // open and destroyed last.
  SkinnedGameDir gameDir_;
  QtSessionLink link_;
  std::unique_ptr<FakeHost> host_;
  std::unique_ptr<MainDialog> dialog_;
  QWindow* window_ = nullptr;
};

// The script records whether the status panel exists when the worker runs, which shows the worker
// starts only after every part is placed.
TEST_F(MainDialogTest, SetUpPlacesEveryPartAndStartsTheWorkerLast) {
  std::atomic<bool> panelExistedForWorker{false};
  open([&](SessionLink& link) { panelExistedForWorker = link.StatusPanelExists(); });
  ASSERT_TRUE(host_->FinishWorker());
  EXPECT_EQ(host_->workersStarted.load(), 1);
  EXPECT_TRUE(panelExistedForWorker.load());

  EXPECT_EQ(dialog_->size(), QSize(550, 510));
  EXPECT_TRUE(dialog_->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(dialog_->windowTitle(), "Patch Client");
  EXPECT_EQ(dialog_->mask(), dialog_->Skin().Region());
  // The mask equals the skin's region, so the window's shape follows the bitmap: the bottom-left
  // pixel is outside it and the middle is inside.
  EXPECT_FALSE(dialog_->mask().contains(QPoint(0, 509))) << "the skin's corner is cut away";
  EXPECT_TRUE(dialog_->mask().contains(QPoint(275, 300)));
  EXPECT_EQ(dialog_->NoticeView()->geometry(), QRect(21, 169, 509, 250));
  EXPECT_EQ(dialog_->Panel()->geometry(), QRect(24, 460, 502, 32));
  // Each button's expected rectangle. Only Start begins disabled; the rest start in the normal
  // state.
  const struct {
    int id;
    QRect rect;
  } buttons[] = {{MainDialog::kBeginner, QRect(398, 76, 82, 22)}, {MainDialog::kSupport, QRect(398, 97, 82, 22)},
                 {MainDialog::kGms, QRect(398, 118, 82, 22)},     {MainDialog::kStart, QRect(50, 430, 100, 22)},
                 {MainDialog::kHome, QRect(225, 430, 100, 22)},   {MainDialog::kExit, QRect(400, 430, 100, 22)}};
  for (const auto& [id, rect] : buttons) {
    SCOPED_TRACE(id);
    EXPECT_EQ(dialog_->Button(id).geometry(), rect);
    EXPECT_TRUE(dialog_->Button(id).isVisible());
    EXPECT_EQ(dialog_->Button(id).State(), id == MainDialog::kStart ? SkinButton::kDisabled : SkinButton::kNormal);
  }
}

// The sandbox holds no skin, so Initialise fails before it creates the notice pane or the panel.
// No worker starts, and the link reports no panel.
TEST(MainDialog, MissingSkinLeavesAnEmptyRectangleAndNoWorker) {
  Sandbox sandbox;
  ScopedChdir chdir(sandbox.path());
  QtSessionLink link;
  FakeHost host;
  MainDialog dialog(host, link);
  EXPECT_FALSE(dialog.Initialise());
  EXPECT_EQ(dialog.NoticeView(), nullptr);
  EXPECT_EQ(dialog.Panel(), nullptr);
  EXPECT_EQ(host.workersStarted.load(), 0);
  EXPECT_FALSE(link.StatusPanelExists());
}

// The script spins until go is set. This holds the pass running, so the first click lands on a
// disabled Start. Once Start is enabled, a click launches once and closes with result 0, and a
// second Start command does not launch again.
TEST_F(MainDialogTest, StartStaysDisabledUntilEnabledThenLaunchesOnceAndCloses) {
  std::atomic<bool> go{false};
  open([&](SessionLink& link) {
    while (!go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    host_->finished = true;
    link.EnableStart();
  });
  click(centreOf(*dialog_, MainDialog::kStart));
  EXPECT_FALSE(closed()) << "Start is disabled while the pass runs";
  EXPECT_EQ(host_->launches.load(), 0);

  go = true;
  ASSERT_TRUE(host_->FinishWorker());  // EnableStart returned, so the button is live now
  EXPECT_TRUE(dialog_->Button(MainDialog::kStart).isEnabled());
  EXPECT_EQ(dialog_->Button(MainDialog::kStart).State(), SkinButton::kNormal);
  click(centreOf(*dialog_, MainDialog::kStart));
  EXPECT_EQ(host_->launches.load(), 1);
  EXPECT_TRUE(closed());
  EXPECT_EQ(dialog_->result(), 0);
  dialog_->OnCommand(MainDialog::kStart);
  EXPECT_EQ(host_->launches.load(), 1) << "the game starts once";
}

// Runs twice, first closing with Exit and then with Escape, while the worker is blocked in
// ShowMessageBox. The explicit TearDown detaches the link, which wakes the worker with Ok. Posted
// deferred deletes are then flushed so the box is gone. Resetting host_ leaves nothing for the
// fixture's own TearDown to join after the loop.
TEST_F(MainDialogTest, ExitAndEscapeCloseWhileThePassWaitsOnAMessageBox) {
  for (const bool escape : {false, true}) {
    SCOPED_TRACE(escape ? "Escape" : "Exit");
    std::atomic<int> answer{-1};
    open([&](SessionLink& link) {
      answer = int(link.ShowMessageBox("Error", "Cannot connect to the ftp server.", SessionLink::BoxButtons::Ok));
    });
    ASSERT_TRUE(WaitUntil([] { return sessionBox() != nullptr; }));
    EXPECT_EQ(sessionBox()->parentWidget(), nullptr) << "boxes have no owner";
    if (escape) {
      dialog_->activateWindow();
      QTest::keyClick(dialog_.get(), Qt::Key_Escape);
    } else {
      click(centreOf(*dialog_, MainDialog::kExit));
    }
    EXPECT_TRUE(closed());
    TearDown();  // the worker must be woken, not left waiting on a gone window
    EXPECT_EQ(answer.load(), int(SessionLink::BoxAnswer::Ok));
    EXPECT_FALSE(link_.StatusPanelExists());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(sessionBox(), nullptr);
    host_.reset();
  }
}

// The box is non-modal, so the window stays usable while it is up. Clicking Yes returns Yes to the
// worker, and the window stays open.
TEST_F(MainDialogTest, YesNoQuestionReturnsTheUsersAnswer) {
  std::atomic<int> answer{-1};
  open([&](SessionLink& link) {
    answer = int(link.ShowMessageBox("Error", "Compact the archive?", SessionLink::BoxButtons::YesNo));
  });
  ASSERT_TRUE(WaitUntil([] { return sessionBox() != nullptr; }));
  QMessageBox* box = sessionBox();
  EXPECT_EQ(box->text(), "Compact the archive?");
  EXPECT_EQ(box->windowModality(), Qt::NonModal);
  box->button(QMessageBox::Yes)->click();
  ASSERT_TRUE(host_->FinishWorker());
  EXPECT_EQ(answer.load(), int(SessionLink::BoxAnswer::Yes));
  EXPECT_FALSE(closed());
}

// The host records the page index each web button asks for, in click order. None of these buttons
// closes the window.
TEST_F(MainDialogTest, WebButtonsOpenTheirPagesAndKeepTheWindow) {
  open();
  for (int id : {MainDialog::kBeginner, MainDialog::kSupport, MainDialog::kGms, MainDialog::kHome})
    click(centreOf(*dialog_, id));
  EXPECT_EQ(host_->openedPages, (std::vector<int>{0, 1, 2, 7}));
  dialog_->OnCommand(5);  // unknown ids do nothing
  EXPECT_FALSE(closed());
}

// While the button is held, a move of (40, 25) drags the window by the same amount. The release is
// at the grip again because the window moved along with the pointer.
TEST_F(MainDialogTest, DraggingTheSkinMovesTheWindow) {
  open();
  const QPoint before = dialog_->pos();
  const QPoint grip(60, 100);  // on the skin, away from the buttons and the pane
  QTest::mousePress(window_, Qt::LeftButton, {}, grip);
  QTest::mouseMove(window_, grip + QPoint(40, 25));
  // The pointer stayed where the window followed it: at the grip again.
  QTest::mouseRelease(window_, Qt::LeftButton, {}, grip);
  EXPECT_EQ(dialog_->pos(), before + QPoint(40, 25));
}

// The worker sends 1001 updates, with progress i / 10 reaching 100 at i = 1000. Only the final
// text is awaited, so the test does not depend on every intermediate update being painted.
TEST_F(MainDialogTest, StatusChangesFromTheWorkerReachThePanel) {
  open([&](SessionLink& link) {
    for (int i = 0; i <= 1000; ++i) {
      host_->SetStatus("file " + std::to_string(i), i / 10);
      link.StatusChanged();
    }
  });
  ASSERT_TRUE(host_->FinishWorker());
  ASSERT_TRUE(WaitUntil([&] { return dialog_->Panel()->Text() == "file 1000"; }));
  EXPECT_EQ(dialog_->Panel()->Progress(), 100);
}

// A pass that stops before any status text (the allow file cannot be had)
// leaves the status line to the reason; a later text of the session wins.
TEST_F(MainDialogTest, AStopWithoutTextShowsItsReasonInTheStatusLine) {
  open([&](SessionLink& link) {
    link.PassStopped("web.test:80 /dunpatch2/patch_allow.txt: connection refused", SessionLink::StopShown::kNothing);
  });
  ASSERT_TRUE(host_->FinishWorker());
  EXPECT_EQ(dialog_->Panel()->Text(), QStringLiteral("web.test:80 /dunpatch2/patch_allow.txt: connection refused"));
  // Called directly on the user-interface thread, it shows that a later status text replaces the
  // stop reason.
  host_->SetStatus("Finished patching!", 100);
  dialog_->OnStatusChanged();
  EXPECT_EQ(dialog_->Panel()->Text(), QStringLiteral("Finished patching!"));
}

// Each case opens a new window and presses the key inside the notice view. Every key closes it.
// Escape never launches. Return with the pass unfinished does not launch. Enter with the pass
// finished launches once.
TEST_F(MainDialogTest, EscapeAndEnterInsideTheNoticeView) {
  const struct {
    Qt::Key key;
    bool finished;
    int launches;
  } cases[] = {{Qt::Key_Escape, true, 0}, {Qt::Key_Return, false, 0}, {Qt::Key_Enter, true, 1}};
  for (const auto& [key, finished, launches] : cases) {
    SCOPED_TRACE(key);
    open();
    host_->finished = finished;
    QTest::keyClick(noticeInput(), key);
    EXPECT_TRUE(closed());
    EXPECT_EQ(host_->launches.load(), launches);
    TearDown();
  }
}

// Drag-enter and drop events are sent straight to the view's input, and both must be refused.
// After 200 ms the URL is unchanged, so no navigation to the file began.
TEST_F(MainDialogTest, NoticeViewRefusesDroppedFiles) {
  open();
  QWidget* input = noticeInput();
  const QUrl before = dialog_->NoticeView()->url();
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile((gameDir_.sandbox() / "PatchClient" / "skin.bmp").string().c_str())});
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, {});
  QApplication::sendEvent(input, &enter);
  EXPECT_FALSE(enter.isAccepted());
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, {});
  QApplication::sendEvent(input, &drop);
  EXPECT_FALSE(drop.isAccepted());
  QTest::qWait(200);
  EXPECT_EQ(dialog_->NoticeView()->url(), before);
}

// NavigateNotice returns to the worker without waiting for the page. The page is then loaded from
// the loopback server, and the test allows up to 20 s for the title to arrive.
TEST_F(MainDialogTest, NavigateNoticeShowsAPageServedOnLoopback) {
  PageServer site;
  ASSERT_TRUE(site.listening());
  site.add("/gamenotice/Dunmere.html", "<html><head><title>Loopback notice</title></head><body>News</body></html>");
  const std::string url = "http://" + site.hostPort() + "/gamenotice/Dunmere.html";

  std::atomic<bool> returned{false};
  open([&](SessionLink& link) {
    link.NavigateNotice(url);
    returned = true;
  });
  ASSERT_TRUE(host_->FinishWorker());
  EXPECT_TRUE(returned.load());
  EXPECT_TRUE(WaitUntil([&] { return dialog_->NoticeView()->title() == "Loopback notice"; }, 20000));
  EXPECT_EQ(dialog_->NoticeView()->url().toString().toStdString(), url);
}

// InitInstance runs the event loop until the window closes. The zero-delay timer fires once the
// loop is running, finds the dialog and emits its Exit command, so InitInstance returns 0. After
// the worker is joined, the link reports no panel.
TEST(PatchClientApp, RunsTheWindowUntilItCloses) {
  SkinnedGameDir gameDir;
  QtSessionLink link;
  FakeHost host([](SessionLink& link) { link.EnableStart(); });
  QTimer::singleShot(0, [] {
    // The window is up by now; press its Exit button.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* dialog = qobject_cast<MainDialog*>(w)) dialog->Button(MainDialog::kExit).Command(MainDialog::kExit);
  });
  EXPECT_EQ(PatchClientApp::InitInstance(host, link), 0);
  host.JoinWorker();
  EXPECT_FALSE(link.StatusPanelExists());
}

}  // namespace
