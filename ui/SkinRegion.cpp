/*
 * Turns a bitmap into a window shape by scanning each row for runs of pixels outside the
 * key-colour band, making each run a one-pixel-high rectangle, and merging the rectangles into the
 * held region in batches; Build also records how many runs and batches it produced.
 */
#include "ui/SkinRegion.h"

#include <algorithm>
#include <vector>

#include <QImage>
#include <QRect>

namespace {

struct Band {
  int low;
  int high;
  bool contains(int v) const { return v >= low && v <= high; }
};

// Takes one byte of the packed colours, shift 0 for red, 8 for green and 16 for blue: with
// kKeyColour and kTolerance, red gives [255, 255] after the clamp and green gives [0, 16].
Band bandOf(uint32_t key, uint32_t tolerance, int shift) {
  const int k = int((key >> shift) & 0xFF);
  const int t = int((tolerance >> shift) & 0xFF);
  return {k, std::min(255, k + t)};
}

}  // namespace

bool SkinRegion::Build(const QImage& bitmap, uint32_t keyColour, uint32_t tolerance) {
  // Cleared first, so a failed build holds no region and zero counts.
  region_ = QRegion();
  rectangles_ = 0;
  batches_ = 0;
  if (bitmap.isNull()) return false;

  const QImage image = bitmap.convertToFormat(QImage::Format_RGB32);
  if (image.isNull()) return false;
  const Band red = bandOf(keyColour, tolerance, 0);
  const Band green = bandOf(keyColour, tolerance, 8);
  const Band blue = bandOf(keyColour, tolerance, 16);
  const auto transparent = [&](QRgb p) {
    return red.contains(qRed(p)) && green.contains(qGreen(p)) && blue.contains(qBlue(p));
  };

  // Runs of one row are sorted by x, share their top and height and never
  // touch, so every batch is already in the banded form QRegion keeps.
  std::vector<QRect> batch;
  batch.reserve(kGrowRectangles);
  const auto flush = [&] {
    QRegion part;
    if (!batch.empty()) part.setRects(batch.data(), int(batch.size()));
    // The first non-empty batch is taken as it is; each later one is united into it.
    region_ = region_.isEmpty() ? part : region_.united(part);
    ++batches_;
    batch.clear();
  };

  const int width = image.width();
  for (int y = 0; y < image.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    int x = 0;
    while (x < width) {
      const int x0 = x;
      while (x < width && !transparent(row[x])) ++x;
      if (x > x0) {
        if (batch.size() == batch.capacity()) batch.reserve(batch.capacity() + kGrowRectangles);
        batch.emplace_back(QPoint(x0, y), QPoint(x - 1, y));
        ++rectangles_;
        if (int(batch.size()) == kBatchRectangles) flush();
      }
      // When the run reached the row's end this steps past the width, which only ends the loop.
      ++x;  // the transparent pixel that ended the run
    }
  }
  flush();
  return !region_.isEmpty();
}
