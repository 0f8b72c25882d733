/*
 * Drives one skinned button: Create loads the strip, copies the first frame, masks the widget to
 * its cut shape and shows it; the mouse and enable events move state_, and paintEvent copies the
 * matching frame. captured_ and pressedInside_ carry a press through the moves to the release, so
 * Command fires only when the left button is released inside the shape.
 */
#include "ui/SkinButton.h"

#include <QMouseEvent>
#include <QPainter>

namespace {

// The buttons keep their texts in fixed buffers of these sizes, terminator
// included; longer texts are cut.
constexpr size_t kPathBuffer = 100;
constexpr size_t kTooltipBuffer = 200;

// Keeps at most buffer - 1 characters, the room beside the terminator: a 120-character path
// becomes 99 characters, while a 150-character tooltip stays whole.
std::string truncated(const std::string& s, size_t buffer) { return s.size() < buffer ? s : s.substr(0, buffer - 1); }

}  // namespace

SkinButton::SkinButton(int commandId, int x0, int y0, int x1, int y1, int tooltipMode, const std::string& tooltipText,
                       const std::string& bitmapPath)
    : commandId_(commandId),
      x0_(x0),
      y0_(y0),
      x1_(x1),
      y1_(y1),
      tooltipMode_(tooltipMode),
      bitmapPath_(truncated(bitmapPath, kPathBuffer)),
      tooltipText_(truncated(tooltipText, kTooltipBuffer)) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(true);
  hide();
}

bool SkinButton::Create(QWidget* parent, const QRect& windowRect) {
  setParent(parent);
  setGeometry(windowRect);
  const int frameWidth = x1_ - x0_;
  const int frameHeight = y1_ - y0_;
  // An empty or inverted frame leaves the button hidden, since no shape could be cut from it.
  if (frameWidth <= 0 || frameHeight <= 0) return false;
  if (!bitmap_.load(QString::fromStdString(bitmapPath_))) return false;
  bitmap_ = bitmap_.convertToFormat(QImage::Format_RGB32);
  // Pixels of the frame that lie outside a too small bitmap come out black,
  // that is opaque.
  QImage frame(frameWidth, frameHeight, QImage::Format_RGB32);
  frame.fill(Qt::black);
  {
    QPainter p(&frame);
    p.drawImage(QPoint(0, 0), bitmap_, QRect(x0_, y0_, frameWidth, frameHeight));
  }
  if (!region_.Build(frame, SkinRegion::kKeyColour, SkinRegion::kTolerance)) return false;
  setMask(region_.Region());
  setCursor(Qt::PointingHandCursor);
  if (tooltipMode_ == kTooltipPlain || tooltipMode_ == kTooltipBalloon)
    setToolTip(QString::fromStdString(tooltipText_));
  show();
  return true;
}

void SkinButton::SetState(int state) {
  if (state == state_) return;
  state_ = state;
  update();
}

void SkinButton::paintEvent(QPaintEvent*) {
  const int frameWidth = x1_ - x0_;
  const int frameHeight = y1_ - y0_;
  QPainter p(this);
  // Frames sit side by side, so state n starts n frame widths right of x0: with x0 = 10 and a
  // 40-pixel frame, pressed (2) reads from x = 90.
  p.drawImage(QPoint(0, 0), bitmap_, QRect(frameWidth * state_ + x0_, y0_, frameWidth, frameHeight));
}

void SkinButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // The toolkit routes every move to this button until the release.
  SetState(kPressed);
  captured_ = true;
  pressedInside_ = true;
}

void SkinButton::mouseMoveEvent(QMouseEvent* event) {
  if (captured_) {
    // Tested against the cut shape, not the rectangle, so a key-colour pixel counts as outside.
    const bool inside = region_.Contains(event->position().toPoint());
    SetState(inside ? kPressed : kNormal);
    pressedInside_ = inside;
  } else {
    SetState(kHover);
  }
}

void SkinButton::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !captured_) return;
  captured_ = false;
  SetState(kNormal);
  if (pressedInside_) {
    pressedInside_ = false;
    emit Command(commandId_);
  }
}

void SkinButton::leaveEvent(QEvent*) {
  // The toolkit holds a leave back while the button is pressed.
  if (!captured_ && isEnabled()) SetState(kNormal);
}

void SkinButton::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange) {
    // Disabling mid-press drops the capture, so a later release cannot emit Command.
    if (!isEnabled()) captured_ = pressedInside_ = false;
    SetState(isEnabled() ? kNormal : kDisabled);
  }
  QWidget::changeEvent(event);
}
