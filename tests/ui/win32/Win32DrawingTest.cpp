// The pictures of the Win32 window: the shape cut from a skin bitmap and the
// status panel's pixels.

#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ui/win32/Win32Fixtures.h"
#include "ui/win32/SkinDirectory.h"
#include "ui/win32/SkinImage.h"
#include "ui/win32/Win32SkinRegion.h"
#include "ui/win32/Win32StatusPanel.h"

namespace {

constexpr COLORREF kKey = RGB(255, 0, 255);

bool Inside(HRGN region, int x, int y) { return ::PtInRegion(region, x, y) != FALSE; }

TEST(Win32SkinRegion, KeyColourWithinTheToleranceIsCutAwayPerChannel) {
  // One pixel of the probe colour in a row of opaque black: the probe is cut
  // only when every channel lies in [key, key + 16].
  const struct {
    COLORREF probe;
    bool cut;
  } cases[] = {
      {RGB(255, 0, 255), true},  {RGB(255, 16, 255), true}, {RGB(255, 17, 255), false}, {RGB(239, 0, 255), false},
      {RGB(255, 0, 240), false}, {RGB(255, 16, 255), true}, {RGB(0, 0, 0), false},
  };
  for (const auto& [probe, cut] : cases) {
    SCOPED_TRACE(std::to_string(probe));
    SkinImage image;
    FillImage(image, 3, 1, RGB(0, 0, 0));
    ::SetPixelV(image.dc(), 1, 0, probe);
    ::GdiFlush();
    Win32SkinRegion region;
    ASSERT_TRUE(region.Build(image, RECT{0, 0, 3, 1}, Win32SkinRegion::kKeyColour, Win32SkinRegion::kTolerance));
    EXPECT_EQ(Inside(region.region(), 1, 0), !cut);
    EXPECT_TRUE(Inside(region.region(), 0, 0));
    EXPECT_TRUE(Inside(region.region(), 2, 0));
    EXPECT_EQ(region.RectangleCount(), cut ? 2 : 1);
  }
}

TEST(Win32SkinRegion, RunsBatchesAndEmptyImages) {
  SkinImage keyOnly;
  FillImage(keyOnly, 40, 30, kKey);
  Win32SkinRegion none;
  EXPECT_FALSE(none.Build(keyOnly, RECT{0, 0, 40, 30}, Win32SkinRegion::kKeyColour, Win32SkinRegion::kTolerance));
  EXPECT_EQ(none.region(), nullptr);

  // Opaque from edge to edge: one run per row.
  SkinImage opaque;
  FillImage(opaque, 40, 30, RGB(10, 20, 30));
  Win32SkinRegion full;
  ASSERT_TRUE(full.Build(opaque, RECT{0, 0, 40, 30}, Win32SkinRegion::kKeyColour, Win32SkinRegion::kTolerance));
  EXPECT_EQ(full.RectangleCount(), 30);
  RECT box{};
  EXPECT_EQ(::GetRgnBox(full.region(), &box), SIMPLEREGION);
  EXPECT_EQ(box.right, 40);
  EXPECT_EQ(box.bottom, 30);

  // Every other pixel key colour: 2000 runs in 100 rows of 20 make a full
  // batch, and the empty last batch is counted too; the region is the same.
  SkinImage comb;
  FillImage(comb, 40, 100, kKey);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 40; x += 2) ::SetPixelV(comb.dc(), x, y, RGB(0, 0, 0));
  ::GdiFlush();
  Win32SkinRegion teeth;
  ASSERT_TRUE(teeth.Build(comb, RECT{0, 0, 40, 100}, Win32SkinRegion::kKeyColour, Win32SkinRegion::kTolerance));
  EXPECT_EQ(teeth.RectangleCount(), 2000);
  EXPECT_EQ(teeth.BatchCount(), 2);
  EXPECT_TRUE(Inside(teeth.region(), 38, 99));
  EXPECT_FALSE(Inside(teeth.region(), 39, 99));
  EXPECT_TRUE(Inside(teeth.region(), 0, 0));
  EXPECT_FALSE(Inside(teeth.region(), 1, 0));
}

TEST(Win32SkinRegion, AFrameOutsideTheImageCountsAsOpaque) {
  SkinImage image;
  FillImage(image, 4, 4, kKey);
  Win32SkinRegion region;
  ASSERT_TRUE(region.Build(image, RECT{2, 2, 8, 8}, Win32SkinRegion::kKeyColour, Win32SkinRegion::kTolerance));
  EXPECT_FALSE(Inside(region.region(), 0, 0));  // image pixel (2, 2): key colour
  EXPECT_TRUE(Inside(region.region(), 2, 2));   // beyond the image
}

TEST(Win32SkinRegion, TheSkinIsCutToItsOutline) {
  SkinImage skin;
  ASSERT_TRUE(skin.Load(SkinDirectory::Find() + L"\\skin.bmp"));
  Win32SkinRegion region;
  ASSERT_TRUE(region.Build(skin, RECT{0, 0, skin.width(), skin.height()}, Win32SkinRegion::kKeyColour,
                           Win32SkinRegion::kTolerance));
  // Every key-colour pixel is outside, every other pixel inside; the shape
  // is no rectangle.
  int keyPixels = 0;
  for (int y = 0; y < skin.height(); y += 3)
    for (int x = 0; x < skin.width(); x += 3) {
      const bool key = skin.Pixel(x, y) == 0xFF00FF;
      keyPixels += key ? 1 : 0;
      ASSERT_EQ(Inside(region.region(), x, y), !key) << x << "," << y;
    }
  EXPECT_GT(keyPixels, 0);
  RECT box{};
  EXPECT_EQ(::GetRgnBox(region.region(), &box), COMPLEXREGION);
}

// The status panel composed into a 502 x 32 image, as in the window.
class StatusPicture : public testing::Test {
 protected:
  void Compose(const std::wstring& text, int percent) {
    FillImage(image, 502, 32, RGB(1, 2, 3));
    Win32StatusPanel::Compose(image.dc(), 502, 32, text, percent);
    ::GdiFlush();
  }
  uint32_t At(int x, int y) const { return image.Pixel(x, y); }

  SkinImage image;
  const uint32_t white = 0xFFFFFF;
  const uint32_t silver = 0xC0C0C0;
};

TEST_F(StatusPicture, FrameAndEmptyBarAtZero) {
  Compose(L"", 0);
  EXPECT_EQ(At(0, 0), white);
  EXPECT_EQ(At(250, 19), white);
  for (const auto& [x, y] :
       std::vector<std::pair<int, int>>{{0, 20}, {501, 20}, {1, 25}, {501, 25}, {250, 31}, {250, 20}})
    EXPECT_EQ(At(x, y), silver) << x << "," << y;
  for (int x = 2; x < 501; ++x) ASSERT_EQ(At(x, 25), white) << x;
}

TEST_F(StatusPicture, CellsOfFiveWithAGapFillTheBar) {
  const struct {
    int percent;
    int cells;  // drawn
  } cases[] = {{1, 1}, {50, 50}, {99, 99}, {100, 100}, {1000, 100}};
  for (const auto& [percent, cells] : cases) {
    SCOPED_TRACE(percent);
    Compose(L"", percent);
    for (int i = 0; i < 100; ++i) {
      const int x = 2 + i * 5;
      if (i < cells) {
        ASSERT_EQ(At(x, 21), AsPixel(Win32StatusPanel::CellColour(0, 0))) << i;
        ASSERT_EQ(At(x + 3, 30), AsPixel(Win32StatusPanel::CellColour(3, 9))) << i;
        // The gap; the last cell's is the frame.
        ASSERT_EQ(At(x + 4, 25), i < 99 ? white : silver) << i;
      } else {
        ASSERT_EQ(At(x, 21), white) << i;
      }
    }
    EXPECT_EQ(At(501, 25), silver);  // the last cell ends at the frame
  }
  EXPECT_EQ(Win32StatusPanel::CellColour(0, 0), RGB(179, 202, 103));
  EXPECT_EQ(Win32StatusPanel::CellColour(0, 9), RGB(218, 230, 182));
}

TEST_F(StatusPicture, TextIsGreyAndCentredInTheTopLine) {
  Compose(L"Finished patching!", 0);
  int left = 502, right = -1;
  bool grey = false;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 502; ++x) {
      const uint32_t p = At(x, y);
      if (p == white) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      grey = grey || p == 0x919191;
    }
  ASSERT_GE(right, 0) << "no text drawn";
  EXPECT_TRUE(grey);
  EXPECT_LE(std::abs((left + right) / 2 - 251), 3);
  for (int x = 2; x < 501; ++x) ASSERT_EQ(At(x, 25), white);
}

}  // namespace
