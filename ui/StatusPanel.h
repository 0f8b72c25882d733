#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

// The strip at the bottom of the main window: one status line in the top 20
// pixels and, below it, a silver-framed bar of 100 cells, one per percent.
// The picture is composed off screen and copied in one piece, so the strip
// never flickers between the erase and the text.
//
// Used on the user-interface thread only; the worker's texts and percentages
// reach it through the main window.
class StatusPanel : public QWidget {
  Q_OBJECT

 public:
  static constexpr QRgb kBackground = 0xFFFFFFFF;
  static constexpr QRgb kTextColour = 0xFF919191;
  static constexpr QRgb kFrameColour = 0xFFC0C0C0;
  static constexpr int kTextHeight = 20;

  explicit StatusPanel(QWidget* parent = nullptr);

  // Replace the status line / the percentage (cells shown) and repaint.
  void SetText(const QString& text);
  void SetProgress(int percent);
  const QString& Text() const { return text_; }
  int Progress() const { return progress_; }

  // The composed picture at the panel's current size.
  QImage Compose() const;

  // The 4 x 10 progress cell: a vertical gradient from dark to pale green.
  static const QImage& CellImage();
  // The status line's font: 8.5-point Verdana, or the closest sans-serif face
  // where Verdana is not installed.
  static QFont TextFont();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  int progress_ = 0;
};
