/*
 * Tests SessionWindowHost, which turns button ids into web pages and runs one patch pass on a
 * worker thread. RecordingHost replaces the real URL opening with a list, so a test can see which
 * addresses a button asked for. The UpToDatePass fixture builds a game directory with a fake
 * network and a recording launcher, so a pass ends without a download. That lets the tests check
 * worker start, join, status and game launch.
 */
#include "session/SessionWindowHost.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/ProcessLauncher.h"
#include "session/PatchSession.h"
#include "session/WebLinks.h"
#include "tests/support/PassRig.h"
#include "tests/support/RecordingLauncher.h"
#include "tests/support/RecordingLink.h"
#include "tests/support/Sandbox.h"
#include "tests/support/TestData.h"

namespace {

// A window's host that records the addresses it is asked to open.
class RecordingHost : public SessionWindowHost {
 public:
  // Join mode means the host's destructor waits for the worker; the last test depends on this.
  explicit RecordingHost(PatchSession& session) : SessionWindowHost(session, WorkerEnd::Join) {}
  std::vector<std::string> opened;

 private:
  // The override replaces the real opening of a page, so the tests only record addresses.
  void OpenUrl(const std::string& url) override { opened.push_back(url); }
};

TEST(SessionWindowHost, TheFourWebButtonsOpenTheirPagesAndNoOtherIdOpensAnything) {
  FakeNetworkClient* net = nullptr;
  PatchSession session(ScriptedPassSetup(net));
  RecordingHost host(session);
  // Only ids 0, 1, 2 and 7 are web buttons; each must open exactly the URL that WebPageUrl gives
  // for its page.
  const std::pair<int, WebPage> buttons[] = {
      {0, WebPage::Beginner}, {1, WebPage::Support}, {2, WebPage::GMs}, {7, WebPage::Home}};
  for (const auto& [commandId, page] : buttons) {
    host.opened.clear();
    host.OpenWebPage(commandId);
    EXPECT_EQ(host.opened, std::vector<std::string>{WebPageUrl(session.config(), page)}) << "button " << commandId;
  }
  host.opened.clear();
  // Start and Exit, the ids between, and ids no button has.
  for (int commandId : {-1, 3, 4, 5, 6, 8, 9, 100}) host.OpenWebPage(commandId);
  EXPECT_TRUE(host.opened.empty());
}

// A game directory whose level (5) is above the newest patch (3): a pass
// there finishes without a download.
class UpToDatePass : public testing::Test {
 protected:
  void SetUp() override {
    Sandbox::writeFile(box / "ddata.dpk", ArchiveImage({}));
    // The patch list below names only level 3, which is below the stored level, so the pass
    // fetches nothing.
    Sandbox::writeFile(box / "dpatch.inf", std::vector<uint8_t>{5, 0, 0, 0});
    PatchSession::Setup setup = ScriptedPassSetup(net);
    // The recording launcher puts the command in launched instead of starting a process.
    setup.launcher = std::make_unique<RecordingLauncher>(launched);
    net->AddHttpPage(kAllow, "allow");
    net->AddHttpPage(std::string(PassRig::kWebDir) + "patch2.txt", "3 a.pgz\n");
    session = std::make_unique<PatchSession>(std::move(setup));
  }

  // Members are built in declaration order, so box exists before here changes into its path.
  const std::string kAllow = std::string(PassRig::kWebDir) + "patch_allow.txt";
  Sandbox box;
  ScopedChdir here{box.path()};
  FakeNetworkClient* net = nullptr;
  std::vector<std::string> launched;
  std::unique_ptr<PatchSession> session;
  RecordingLink link;
};

TEST_F(UpToDatePass, TheWorkerRunsThePassOnceAndTheHostReportsItsOutcome) {
  RecordingHost host(*session);
  EXPECT_FALSE(host.Finished());
  host.StartWorker(link);
  // The second start comes while the first worker may still run and must not begin another pass.
  host.StartWorker(link);  // a second start while the first runs is ignored
  host.JoinWorker();
  host.StartWorker(link);  // and so is one after it ended
  host.JoinWorker();
  EXPECT_TRUE(host.Finished());
  EXPECT_EQ(host.StatusText(), "Finished patching!");
  EXPECT_EQ(host.StatusProgress(), session->statusPanel().Progress());
  // A single fetch of the allow page shows that the three starts ran only one pass.
  EXPECT_EQ(net->CountCalls("HttpGet " + kAllow), 1u);
  // LaunchGame is called after the join, when the pass has finished, and passes one command to the
  // launcher.
  host.LaunchGame();
  EXPECT_EQ(launched.size(), 1u);
}

TEST_F(UpToDatePass, AHostThatJoinsItsWorkerHasWaitedForThePassWhenItIsGone) {
  {
    RecordingHost host(*session);
    // The host goes out of scope straight after the start, so its destructor has to join the
    // worker for the checks below to hold.
    host.StartWorker(link);
  }
  EXPECT_TRUE(session->finished());
  EXPECT_TRUE(link.Has("status: Finished patching!"));
}

}  // namespace
