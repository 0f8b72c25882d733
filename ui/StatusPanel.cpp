#include "ui/StatusPanel.h"

#include <algorithm>

#include <QFont>
#include <QPainter>

StatusPanel::StatusPanel(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

void StatusPanel::SetText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  update();
}

void StatusPanel::SetProgress(int percent) {
  if (percent == progress_) return;
  progress_ = percent;
  update();
}

const QImage& StatusPanel::CellImage() {
  static const QImage cell = [] {
    // First column, top row first; the other columns differ by at most one.
    static constexpr int kColumn[10][3] = {{179, 202, 103}, {182, 204, 109}, {185, 206, 116}, {188, 209, 123},
                                           {194, 212, 132}, {197, 215, 141}, {203, 219, 151}, {208, 222, 161},
                                           {213, 225, 172}, {218, 230, 182}};
    QImage image(4, 10, QImage::Format_RGB32);
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 4; ++x) {
        const int d = (x == 3) ? 1 : 0;
        image.setPixel(x, y, qRgb(kColumn[y][0], kColumn[y][1], std::min(255, kColumn[y][2] + d)));
      }
    return image;
  }();
  return cell;
}

QFont StatusPanel::TextFont() {
  QFont font(QStringLiteral("Verdana"));
  // Hangul comes from the last one: the others have no Korean letters.
  font.setFamilies({QStringLiteral("Verdana"), QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans"),
                    QStringLiteral("NanumGothic")});
  font.setStyleHint(QFont::SansSerif);
  font.setPointSizeF(8.5);
  return font;
}

QImage StatusPanel::Compose() const {
  const int w = width();
  const int h = height();
  QImage image(std::max(w, 1), std::max(h, 1), QImage::Format_RGB32);
  image.fill(kBackground);
  QPainter p(&image);

  if (!text_.isEmpty()) {
    p.setFont(TextFont());
    p.setPen(QColor::fromRgb(kTextColour));
    p.drawText(QRect(0, 0, w, h), Qt::AlignHCenter | Qt::AlignTop, text_);
  }

  // Bar: silver frame below the text line, white inside.
  p.fillRect(QRect(0, kTextHeight, w, h - kTextHeight), QColor::fromRgb(kFrameColour));
  const int innerHeight = h - 22;
  p.fillRect(QRect(2, 21, w - 3, innerHeight), QColor::fromRgb(kBackground));

  // Cells: each shows the cell image's top-left block; where the cell is wider
  // than the image the background stays, which makes the gap between cells.
  const int cellWidth = (w - 2) / 100;
  if (progress_ > 0 && cellWidth > 0 && innerHeight > 0) {
    const QImage& cell = CellImage();
    const QRect source(0, 0, std::min(cellWidth, cell.width()), std::min(innerHeight, cell.height()));
    // A percentage above 100 draws cells past the right edge; stop there, so a
    // wild value cannot keep the user-interface thread busy.
    const int cells = std::min(progress_, (w - 2) / cellWidth + 1);
    for (int i = 0; i < cells; ++i) p.drawImage(QPoint(2 + i * cellWidth, 21), cell, source);
  }
  return image;
}

void StatusPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawImage(QPoint(0, 0), Compose());
}
