#pragma once

#include <string>

#include <QImage>
#include <QWidget>

#include "ui/SkinRegion.h"

// A bitmap button of the skinned window. Its bitmap is a strip of four frames
// side by side (normal, hover, pressed, disabled); the button takes the shape
// of the first frame with the key colour cut away, so a click on a key-colour
// pixel reaches the window underneath. A click (press and release with the
// pointer inside the shape) emits Command with the button's command id; a
// press that is dragged out and released outside sends nothing, and dragging
// back inside before the release counts again.
//
// Used on the user-interface thread only.
class SkinButton : public QWidget {
  Q_OBJECT

 public:
  enum VisualState { kNormal = 0, kHover = 1, kPressed = 2, kDisabled = 3 };
  // Tooltip modes: a plain tooltip, a balloon (shown as a plain one here), or
  // any other value for none.
  enum TooltipMode { kTooltipPlain = 0, kTooltipBalloon = 1 };

  // No window exists yet; Create makes it. The frame (x0, y0)-(x1, y1) is the
  // first state's rectangle in the bitmap. `bitmapPath` is relative to the
  // current directory.
  SkinButton(int commandId, int x0, int y0, int x1, int y1, int tooltipMode, const std::string& tooltipText,
             const std::string& bitmapPath);

  // Loads the bitmap, cuts the button to the shape of its first frame and
  // places it at `windowRect` inside `parent`. Returns true when the button is
  // shown; a bitmap that cannot be loaded or yields no shape leaves the button
  // hidden for good and returns false.
  bool Create(QWidget* parent, const QRect& windowRect);

  // Shows the state's frame; repaints only when the state changes.
  void SetState(int state);
  int State() const { return state_; }
  int CommandId() const { return commandId_; }
  const SkinRegion& Shape() const { return region_; }

 signals:
  void Command(int commandId);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  int commandId_;
  int x0_, y0_, x1_, y1_;
  int tooltipMode_;
  int state_ = kNormal;
  std::string bitmapPath_;
  std::string tooltipText_;
  bool pressedInside_ = false;
  bool captured_ = false;
  QImage bitmap_;
  SkinRegion region_;
};
