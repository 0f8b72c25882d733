#include "ui/StatusPanel.h"

#include <climits>

#include <gtest/gtest.h>

#include <QImage>

#include "session/SessionLink.h"
#include "session/StatusPanelState.h"
#include "tests/ui/UiFixtures.h"

namespace {

constexpr int kWidth = 502;
constexpr int kHeight = 32;
constexpr unsigned kWhite = 0xFFFFFF;
constexpr unsigned kSilver = 0xC0C0C0;
constexpr unsigned kCellTop = 0xB3CA67;     // 179, 202, 103
constexpr unsigned kCellBottom = 0xDAE6B6;  // 218, 230, 182

QImage compose(int progress, const QString& text = {}) {
  StatusPanel panel;
  panel.resize(kWidth, kHeight);
  panel.SetText(text);
  panel.SetProgress(progress);
  return panel.Compose();
}

// Number of cells drawn, checking every cell and every gap on the way.
int countCells(const QImage& image) {
  int cells = 0;
  for (int i = 0; i < 100; ++i) {
    const int x = 2 + i * 5;
    const bool drawn = Rgb(image, x, 21) == kCellTop;
    if (drawn) {
      EXPECT_EQ(cells, i) << "cells must be contiguous from the left";
      EXPECT_EQ(Rgb(image, x, 30), kCellBottom) << "cell " << i;
      ++cells;
    } else {
      EXPECT_EQ(Rgb(image, x, 25), kWhite) << "empty cell " << i;
    }
    // The fifth column of a cell is the gap: white, or the frame for the last one.
    EXPECT_EQ(Rgb(image, x + 4, 25), i == 99 ? kSilver : kWhite) << "gap after cell " << i;
  }
  return cells;
}

TEST(StatusPanel, FrameAndEmptyBarAtProgressZero) {
  const QImage image = compose(0, QStringLiteral("Connecting to patch server..."));
  ASSERT_EQ(image.size(), QSize(kWidth, kHeight));
  EXPECT_EQ(countCells(image), 0);
  // Silver frame: row 20, the two left columns, the right column and the bottom row.
  for (int x = 0; x < kWidth; ++x) {
    EXPECT_EQ(Rgb(image, x, 20), kSilver) << x;
    EXPECT_EQ(Rgb(image, x, 31), kSilver) << x;
  }
  for (int y = 21; y < 31; ++y) {
    EXPECT_EQ(Rgb(image, 0, y), kSilver);
    EXPECT_EQ(Rgb(image, 1, y), kSilver);
    EXPECT_EQ(Rgb(image, 2, y), kWhite);
    EXPECT_EQ(Rgb(image, 500, y), kWhite);
    EXPECT_EQ(Rgb(image, 501, y), kSilver);
  }
}

TEST(StatusPanel, TextIsGreyOnWhiteInTheTopTwentyRows) {
  const QImage image = compose(50, QStringLiteral("Finished patching!"));
  int inked = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const QRgb p = image.pixel(x, y);
      ASSERT_TRUE(qRed(p) == qGreen(p) && qGreen(p) == qBlue(p)) << "grey only, at " << x << "," << y;
      ASSERT_GE(qRed(p), 145) << "never darker than the text colour, at " << x << "," << y;
      if (qRed(p) < 255) ++inked;
    }
  EXPECT_GT(inked, 20);
  // Centred: as much ink left of the middle as right of it, roughly.
  int left = 0, right = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < kWidth; ++x)
      if (Rgb(image, x, y) != kWhite) (x < kWidth / 2 ? left : right)++;
  EXPECT_LT(std::abs(left - right), (left + right) / 3);
  EXPECT_EQ(Rgb(compose(50), kWidth / 2, 8), kWhite) << "no text, no ink";
}

TEST(StatusPanel, CellsFollowThePercentage) {
  const struct {
    int progress;
    int cells;
  } cases[] = {{0, 0}, {1, 1}, {57, 57}, {99, 99}, {100, 100}, {250, 100}, {INT_MAX, 100}, {-3, 0}, {INT_MIN, 0}};
  for (const auto& [progress, cells] : cases) {
    SCOPED_TRACE(progress);
    EXPECT_EQ(countCells(compose(progress)), cells);
  }
}

TEST(StatusPanel, FullBarEndsAtTheRightEdge) {
  const QImage image = compose(100);
  // Cell 99 starts at 2 + 99 * 5 = 497; its gradient fills 497..500 and the
  // cell ends at 502, the panel's width.
  for (int x = 497; x <= 500; ++x) {
    EXPECT_EQ(qRed(image.pixel(x, 21)), 179);
    EXPECT_EQ(qGreen(image.pixel(x, 21)), 202);
  }
  EXPECT_EQ(Rgb(image, 501, 21), kSilver);
}

// The worker's 99.9 percent arrives as 99 cells.
class AlwaysThereLink : public SessionLink {
 public:
  void EnableStart() override {}
  void NavigateNotice(const std::string&) override {}
  BoxAnswer ShowMessageBox(const std::string&, const std::string&, BoxButtons) override { return BoxAnswer::Ok; }
  bool StatusPanelExists() const override { return true; }
  void StatusChanged() override {}
};

TEST(StatusPanel, FractionalPercentageShowsWholeCells) {
  AlwaysThereLink link;
  StatusPanelState state;
  state.SetLink(&link);
  state.SetProgress(99.9f);
  EXPECT_EQ(countCells(compose(state.Progress())), 99);
}

}  // namespace
