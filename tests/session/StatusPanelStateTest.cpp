/*
 * Tests StatusPanelState, which keeps the status text and progress and forwards each change to a
 * link. Updates are dropped, stored and forwarded alike, while there is no link or the link
 * reports that its panel does not exist. A value is stored before the link hears of it, so
 * callbacks read the new value. Progress arrives as a float and is stored as an int.
 */
#include "session/StatusPanelState.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "tests/support/RecordingLink.h"

namespace {

TEST(StatusPanelState, UpdatesAreDroppedWhileThePanelDoesNotExist) {
  StatusPanelState panel;
  panel.SetText("nobody listens");  // no link at all
  panel.SetProgress(50.0f);
  EXPECT_EQ(panel.Text(), "");
  EXPECT_EQ(panel.Progress(), 0);

  RecordingLink link;
  // A link whose panel does not exist yet blocks updates just as having no link does.
  link.panelExists = false;
  panel.SetLink(&link);
  panel.SetText("before the window");
  panel.SetProgress(10.0f);
  EXPECT_EQ(panel.Text(), "");
  EXPECT_EQ(panel.Progress(), 0);
  // Dropped updates are neither stored nor sent to the link.
  EXPECT_TRUE(link.events.empty());

  link.panelExists = true;
  panel.SetText("shown");
  panel.SetProgress(42.0f);
  EXPECT_EQ(panel.Text(), "shown");
  EXPECT_EQ(panel.Progress(), 42);
  // Events reach the link in call order, with progress already converted to an int.
  EXPECT_EQ(link.events, (std::vector<std::string>{"status: shown", "progress: 42"}));
}

TEST(StatusPanelState, ValueIsStoredBeforeTheFrontEndIsTold) {
  StatusPanelState panel;
  RecordingLink link;
  panel.SetLink(&link);
  // The callback reads the panel during each change. "a/0" shows the text was stored while
  // progress was still 0, and "a/7" shows 7.5 was stored as 7 before the callback.
  link.onChanged = [&] { link.seen.push_back(panel.Text() + "/" + std::to_string(panel.Progress())); };
  panel.SetText("a");
  panel.SetProgress(7.5f);
  EXPECT_EQ(link.seen, (std::vector<std::string>{"a/0", "a/7"}));
}

// A transfer's line is stored and dropped like any text, and the front end
// gets the numbers with it, after the line is in place.
TEST(StatusPanelState, TransferLineCarriesItsNumbersToTheFrontEnd) {
  StatusPanelState panel;
  RecordingLink link;
  link.panelExists = false;
  panel.SetLink(&link);
  // A transfer line is dropped along with its numbers while the panel is absent.
  panel.SetTransferText(TransferProgress{"a.pgz", 1, 4}, "a.pgz - 1/4");
  EXPECT_EQ(panel.Text(), "");
  EXPECT_TRUE(link.events.empty());
  EXPECT_TRUE(link.transfers.empty());

  link.panelExists = true;
  link.onChanged = [&] { link.seen.push_back(panel.Text()); };
  panel.SetTransferText(TransferProgress{"a.pgz", 2, 4}, "a.pgz - 2/4");
  EXPECT_EQ(panel.Text(), "a.pgz - 2/4");
  // The callback saw the new line, so it was stored before the link was told.
  EXPECT_EQ(link.seen, (std::vector<std::string>{"a.pgz - 2/4"}));
  EXPECT_EQ(link.events, (std::vector<std::string>{"status: a.pgz - 2/4"}));
  ASSERT_EQ(link.transfers.size(), 1u);
  EXPECT_EQ(link.transfers[0].name, "a.pgz");
  EXPECT_EQ(link.transfers[0].done, 2u);
  EXPECT_EQ(link.transfers[0].expected, 4u);
}

TEST(StatusPanelState, ProgressKeepsTheIntegerPart) {
  // Values are truncated toward zero: -3.7 gives -3 and -0.5 gives 0. NaN gives 0, and values
  // beyond the int range, including infinity, clamp to INT_MAX or INT_MIN.
  const std::pair<float, int> cases[] = {
      {0.0f, 0},   {99.9f, 99}, {100.0f, 100},    {150.7f, 150},     {-0.5f, 0},
      {-3.7f, -3}, {NAN, 0},    {1e20f, INT_MAX}, {-1e20f, INT_MIN}, {INFINITY, INT_MAX},
  };
  RecordingLink link;
  StatusPanelState panel;
  panel.SetLink(&link);
  for (const auto& [percent, stored] : cases) {
    panel.SetProgress(percent);
    EXPECT_EQ(panel.Progress(), stored) << percent;
  }
}

}  // namespace
