/*
 * Builds a four-frame bitmap strip, each frame one solid colour, with a single magenta pixel in
 * the first frame, and saves it as a BMP. A SkinButton is then made from the strip on a parent
 * that counts the presses reaching it. The tests grab the button to see which frame it shows for
 * each state. They also check that a release sends Command only while the pointer is over the
 * button's shape, and that key-colour pixels lie outside that shape, so clicks there fall through
 * to the parent. Disabling forces the last frame.
 */
#include "ui/SkinButton.h"

#include <vector>

#include <gtest/gtest.h>

#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include "tests/support/Sandbox.h"
#include "tests/ui/UiFixtures.h"

namespace {

// The strip holds four such frames side by side.
constexpr int kFrameWidth = 20;
constexpr int kFrameHeight = 10;
constexpr QPoint kButtonAt(10, 10);
constexpr QPoint kKeyPixel(5, 5);  // magenta inside the first frame
// Frame colours indexed by state, as the tests check them: 0 normal, 1 hover, 2 pressed, 3
// disabled.
const QRgb kStateColours[4] = {qRgb(200, 30, 30), qRgb(30, 200, 30), qRgb(30, 30, 200), qRgb(90, 90, 90)};

// A window that records the presses that reach it.
class RecordingParent : public QWidget {
 public:
  // Counts only presses the button lets through: a click on a key pixel, or on a hidden button.
  int presses = 0;

 protected:
  void mousePressEvent(QMouseEvent*) override { ++presses; }
};

class SkinButtonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The image is filled opaque first, and the magenta pixel is set afterwards, so only that one
    // pixel of the first frame has the key colour.
    QImage strip(4 * kFrameWidth, kFrameHeight, QImage::Format_RGB32);
    for (int s = 0; s < 4; ++s)
      for (int y = 0; y < kFrameHeight; ++y)
        for (int x = 0; x < kFrameWidth; ++x) strip.setPixel(s * kFrameWidth + x, y, kStateColours[s]);
    strip.setPixel(kKeyPixel.x(), kKeyPixel.y(), qRgb(255, 0, 255));
    ASSERT_TRUE(strip.save(QString::fromStdString((sandbox_ / "button.bmp").string()), "BMP"));

    parent_.resize(100, 60);
    // The first argument, 6, is the id the Command signal carries, as the release test checks.
    button_ = new SkinButton(6, 0, 0, kFrameWidth, kFrameHeight, SkinButton::kTooltipPlain, "Start",
                             (sandbox_ / "button.bmp").string());
    // Places the button at kButtonAt in the parent's coordinates. The parent owns it from then on.
    ASSERT_TRUE(button_->Create(&parent_, QRect(kButtonAt, QSize(kFrameWidth, kFrameHeight))));
    parent_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent_));
    window_ = parent_.windowHandle();
  }

  // Pointer events go through the window, so the toolkit picks the widget
  // under the pointer (honouring the button's shape) and keeps the pressed
  // button as the receiver until the release, as with a real mouse.
  void press(QPoint at) { QTest::mousePress(window_, Qt::LeftButton, {}, at); }
  void move(QPoint at) { QTest::mouseMove(window_, at); }
  void release(QPoint at) { QTest::mouseRelease(window_, Qt::LeftButton, {}, at); }
  // Samples pixel (1, 1), away from the key pixel, and forces full alpha so the result compares
  // equal to the opaque qRgb colours.
  QRgb shown() { return button_->grab().toImage().pixel(1, 1) | 0xFF000000; }

  Sandbox sandbox_;
  RecordingParent parent_;
  SkinButton* button_ = nullptr;  // owned by parent_
  QWindow* window_ = nullptr;
};

// Dragging out turns a pressed button back to normal, and a release outside sends nothing.
// Dragging back in restores the pressed state, and the release then sends id 6 and shows frame 0
// again.
TEST_F(SkinButtonTest, ReleaseSendsTheCommandOnlyWhenThePointerIsInside) {
  QSignalSpy commands(button_, &SkinButton::Command);
  const QPoint inside = kButtonAt + QPoint(2, 2);
  const QPoint outside(70, 40);

  press(inside);
  EXPECT_EQ(button_->State(), SkinButton::kPressed);
  EXPECT_EQ(shown(), kStateColours[2]);
  move(outside);
  EXPECT_EQ(button_->State(), SkinButton::kNormal);
  release(outside);
  EXPECT_EQ(commands.count(), 0) << "dragged out and released outside";
  EXPECT_EQ(parent_.presses, 0);

  press(inside);
  move(outside);
  move(inside + QPoint(1, 1));
  EXPECT_EQ(button_->State(), SkinButton::kPressed);
  release(inside + QPoint(1, 1));
  ASSERT_EQ(commands.count(), 1) << "dragged back inside before the release";
  EXPECT_EQ(commands.at(0).at(0).toInt(), 6);
  EXPECT_EQ(button_->State(), SkinButton::kNormal);
  EXPECT_EQ(shown(), kStateColours[0]);
}

// A key-colour pixel counts as outside even during a press, so moving onto it drops the button to
// normal and a release there sends no command.
TEST_F(SkinButtonTest, DraggingOverTheKeyPixelCountsAsOutside) {
  QSignalSpy commands(button_, &SkinButton::Command);
  press(kButtonAt + QPoint(1, 1));
  move(kButtonAt + kKeyPixel);
  EXPECT_EQ(button_->State(), SkinButton::kNormal);
  release(kButtonAt + kKeyPixel);
  EXPECT_EQ(commands.count(), 0);
}

// A click on the key pixel reaches the parent and not the button. One pixel to the right, the
// button takes the click and sends its command.
TEST_F(SkinButtonTest, KeyColourPixelInsideTheFrameReachesTheWindowBelow) {
  QSignalSpy commands(button_, &SkinButton::Command);
  QTest::mouseClick(window_, Qt::LeftButton, {}, kButtonAt + kKeyPixel);
  EXPECT_EQ(commands.count(), 0);
  EXPECT_EQ(parent_.presses, 1);

  QTest::mouseClick(window_, Qt::LeftButton, {}, kButtonAt + kKeyPixel + QPoint(1, 0));
  EXPECT_EQ(commands.count(), 1);
  EXPECT_EQ(parent_.presses, 1);
}

TEST_F(SkinButtonTest, HoverShowsStateOneAndLeavingStateZero) {
  move(kButtonAt + QPoint(3, 3));
  EXPECT_EQ(button_->State(), SkinButton::kHover);
  EXPECT_EQ(shown(), kStateColours[1]);
  move(QPoint(70, 40));
  EXPECT_EQ(button_->State(), SkinButton::kNormal);
}

// Whatever the state before, disabling shows frame 3 and enabling returns to normal, not to the
// earlier state.
TEST_F(SkinButtonTest, DisableShowsStateThreeAndEnableStateZeroWhateverCameBefore) {
  for (int before : {SkinButton::kNormal, SkinButton::kHover, SkinButton::kPressed}) {
    SCOPED_TRACE(before);
    button_->SetState(before);
    button_->setEnabled(false);
    EXPECT_EQ(button_->State(), SkinButton::kDisabled);
    EXPECT_EQ(shown(), kStateColours[3]);
    button_->setEnabled(true);
    EXPECT_EQ(button_->State(), SkinButton::kNormal);
  }
}

TEST_F(SkinButtonTest, DisabledButtonSendsNothing) {
  QSignalSpy commands(button_, &SkinButton::Command);
  button_->setEnabled(false);
  QTest::mouseClick(window_, Qt::LeftButton, {}, kButtonAt + QPoint(2, 2));
  EXPECT_EQ(commands.count(), 0);
  EXPECT_EQ(button_->State(), SkinButton::kDisabled);
}

// Create fails when the bitmap file does not exist. The button stays hidden, so a click at its
// place reaches the parent.
TEST(SkinButton, MissingBitmapLeavesTheButtonHidden) {
  Sandbox sandbox;
  RecordingParent parent;
  parent.resize(100, 60);
  auto* button = new SkinButton(9, 0, 0, 20, 10, SkinButton::kTooltipPlain, "Exit", (sandbox / "none.bmp").string());
  EXPECT_FALSE(button->Create(&parent, QRect(kButtonAt, QSize(20, 10))));
  parent.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
  EXPECT_FALSE(button->isVisible());
  QTest::mouseClick(parent.windowHandle(), Qt::LeftButton, {}, kButtonAt + QPoint(2, 2));
  EXPECT_EQ(parent.presses, 1);
}

}  // namespace
