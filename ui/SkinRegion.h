#pragma once

#include <cstdint>

#include <QPoint>
#include <QRegion>

class QImage;

// The opaque part of a bitmap as a window shape. Pixels whose red, green and
// blue each lie in [key, key + tolerance] (per channel, clamped to 255) are cut
// away; every other pixel stays. The main window and every skin button cut
// themselves with one of these and answer their hit test through it.
//
// Used on the user-interface thread only.
class SkinRegion {
 public:
  // Colours are laid out with red in the lowest byte, then green, then blue.
  static constexpr uint32_t kKeyColour = 0xFF00FF;
  static constexpr uint32_t kTolerance = 0x101010;
  // Runs are gathered into batches of this many rectangles before they are
  // merged into the held region; the batch buffer grows 100 rectangles at a time.
  static constexpr int kBatchRectangles = 2000;
  static constexpr int kGrowRectangles = 100;

  // Builds the region of `bitmap`'s opaque pixels, in the bitmap's own
  // coordinates, and keeps it. Returns true when the region holds at least one
  // pixel. On false (a null bitmap, or a bitmap made only of key colour) no
  // region is held: an empty shape would make a window without a mask, that is
  // a full rectangle, so callers keep their fallback instead.
  [[nodiscard]] bool Build(const QImage& bitmap, uint32_t keyColour, uint32_t tolerance);

  // The held region (empty when none is held).
  const QRegion& Region() const { return region_; }
  bool Contains(QPoint point) const { return region_.contains(point); }

  // Figures of the last build: the rectangles (horizontal runs) found, and the
  // batches merged, counting the final one even when it was empty.
  int RectangleCount() const { return rectangles_; }
  int BatchCount() const { return batches_; }

 private:
  QRegion region_;
  int rectangles_ = 0;
  int batches_ = 0;
};
