/*
 * Tests SkinRegion, which builds a region from the pixels of an image that lie outside a
 * per-channel band above a key colour, and reports its rectangle and batch counts. Each test fills
 * an image with magenta, paints opaque pixels into it, and then calls Build. It reads the result
 * through Region, Contains, RectangleCount and BatchCount. expectRegionMatches checks a whole
 * image at once by painting through the region. The cases cover key-only and null images, the
 * 2000-rectangle batch boundaries, the tolerance band and its clamp at 255, and a large random
 * image.
 */
#include "ui/SkinRegion.h"

#include <random>

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

namespace {

constexpr QRgb kMagenta = 0xFFFF00FF;
constexpr QRgb kOpaque = 0xFF203040;

// Format_RGB32 makes every pixel read back with alpha 0xFF.
QImage filled(int w, int h, QRgb colour) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(colour);
  return image;
}

// Every pixel of `image` is in the region exactly when it is not magenta. The
// region is painted into a picture (asking it pixel by pixel would take
// minutes for a region of many thousand rectangles).
void expectRegionMatches(const SkinRegion& region, const QImage& image) {
  QImage painted(image.size(), QImage::Format_RGB32);
  painted.fill(Qt::black);
  {
    QPainter p(&painted);
    // Only pixels inside the region turn white; the rest stay black.
    p.setClipRegion(region.Region());
    p.fillRect(painted.rect(), Qt::white);
  }
  // ASSERT_EQ stops at the first mismatch instead of reporting thousands. Only magenta counts as
  // outside, so this fits images painted in kMagenta and kOpaque alone.
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      ASSERT_EQ(painted.pixel(x, y) == 0xFFFFFFFF, (image.pixel(x, y) | 0xFF000000) != kMagenta) << x << "," << y;
}

TEST(SkinRegion, AllKeyColourHoldsNoRegion) {
  SkinRegion region;
  EXPECT_FALSE(region.Build(filled(16, 8, kMagenta), SkinRegion::kKeyColour, SkinRegion::kTolerance));
  EXPECT_TRUE(region.Region().isEmpty());
  EXPECT_EQ(region.RectangleCount(), 0);
  EXPECT_EQ(region.BatchCount(), 1);  // the final batch, empty
}

TEST(SkinRegion, NullBitmapHoldsNoRegion) {
  SkinRegion region;
  // A successful first build leaves a region that the failed build must clear.
  ASSERT_TRUE(region.Build(filled(2, 2, kOpaque), SkinRegion::kKeyColour, SkinRegion::kTolerance));
  EXPECT_FALSE(region.Build(QImage(), SkinRegion::kKeyColour, SkinRegion::kTolerance));
  EXPECT_TRUE(region.Region().isEmpty()) << "a failed build must drop the previous region";
}

TEST(SkinRegion, OpaqueRowIsOneFullWidthRectangle) {
  QImage image = filled(37, 3, kMagenta);
  for (int x = 0; x < 37; ++x) image.setPixel(x, 1, kOpaque);
  SkinRegion region;
  ASSERT_TRUE(region.Build(image, SkinRegion::kKeyColour, SkinRegion::kTolerance));
  EXPECT_EQ(region.RectangleCount(), 1);
  EXPECT_EQ(region.Region(), QRegion(0, 1, 37, 1));
}

TEST(SkinRegion, BatchesOf2000MergeWithoutLosingRuns) {
  // One-pixel runs separated by one key pixel: a row of width 2n holds n runs.
  const struct {
    int runs;
    int batches;
  } cases[] = {{1999, 1}, {2000, 2}, {2001, 2}, {4000, 3}};
  // BatchCount is runs / 2000 + 1, counting the last partial or empty batch. For example, 1999
  // gives 0 + 1 = 1, 2000 and 2001 give 2, and 4000 gives 3.
  for (const auto& [runs, batches] : cases) {
    SCOPED_TRACE(runs);
    QImage image = filled(2 * runs, 2, kMagenta);
    for (int i = 0; i < runs; ++i) image.setPixel(2 * i, 1, kOpaque);
    SkinRegion region;
    ASSERT_TRUE(region.Build(image, SkinRegion::kKeyColour, SkinRegion::kTolerance));
    EXPECT_EQ(region.RectangleCount(), runs);
    EXPECT_EQ(region.BatchCount(), batches);
    expectRegionMatches(region, image);
  }
}

TEST(SkinRegion, ToleranceBandPerChannel) {
  const struct {
    QRgb colour;
    bool transparent;
  } cases[] = {
      {qRgb(255, 0, 255), true},  {qRgb(255, 16, 255), true}, {qRgb(255, 17, 255), false},
      {qRgb(254, 0, 255), false}, {qRgb(255, 0, 254), false}, {qRgb(0, 0, 0), false},
  };
  for (const auto& [colour, transparent] : cases) {
    SCOPED_TRACE(QString::number(colour, 16).toStdString());
    QImage image = filled(3, 1, kOpaque);
    image.setPixel(1, 0, colour);
    SkinRegion region;
    ASSERT_TRUE(region.Build(image, SkinRegion::kKeyColour, SkinRegion::kTolerance));
    EXPECT_EQ(region.Contains(QPoint(1, 0)), !transparent);
    // A cut middle pixel leaves pixels 0 and 2 as separate runs; otherwise the row is a single
    // run.
    EXPECT_EQ(region.RectangleCount(), transparent ? 2 : 1);
  }
}

TEST(SkinRegion, ToleranceIsClampedAtTheTopOfTheChannel) {
  // Key (240, 0, 250) with tolerance 32: red accepts 240..255, blue 250..255.
  QImage image = filled(4, 1, kOpaque);
  image.setPixel(0, 0, qRgb(255, 32, 255));
  image.setPixel(1, 0, qRgb(239, 0, 250));
  image.setPixel(2, 0, qRgb(240, 33, 250));
  SkinRegion region;
  // Key and tolerance are packed with red in the low byte, so 0xFA00F0 is the key above and
  // 0x202020 allows 32 per channel.
  ASSERT_TRUE(region.Build(image, 0xFA00F0, 0x202020));
  // Red 255, green 32 and blue 255 all lie in their bands, so the pixel is cut.
  EXPECT_FALSE(region.Contains(QPoint(0, 0)));
  // Red 239 lies below the key's 240.
  EXPECT_TRUE(region.Contains(QPoint(1, 0)));
  // Green 33 exceeds the tolerance of 32.
  EXPECT_TRUE(region.Contains(QPoint(2, 0)));
  EXPECT_TRUE(region.Contains(QPoint(3, 0)));
}

TEST(SkinRegion, SkinSizedBitmapKeepsExactlyItsOpaquePixels) {
  // A window-sized bitmap with tens of thousands of runs crosses many batches.
  QImage image = filled(550, 510, kOpaque);
  // The fixed seed makes the same image on every run. About two ninths of the pixels start a run,
  // so there are roughly 122 runs per row and 62,000 in all, which comes to some 31 batches.
  std::mt19937 random(7);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (random() % 3 == 0) image.setPixel(x, y, kMagenta);
  SkinRegion region;
  ASSERT_TRUE(region.Build(image, SkinRegion::kKeyColour, SkinRegion::kTolerance));
  EXPECT_GT(region.BatchCount(), 10);
  expectRegionMatches(region, image);
}

}  // namespace
