#pragma once

#include <windows.h>

#include <cstdint>

class SkinImage;

// The opaque part of a skin bitmap as a Windows region. Pixels whose red,
// green and blue each lie in [key, key + tolerance] (per channel, clamped to
// 255) are cut away; every other pixel stays. Colours are COLORREF values:
// red in the lowest byte, then green, then blue.
//
// Each row's runs of opaque pixels become one-pixel-high rectangles, gathered
// in an RGNDATA block that grows 100 rectangles at a time; every 2000
// rectangles the block becomes a region (ExtCreateRegion) merged into the held
// one with CombineRgn, because one region from thousands of rectangles costs
// far more than a few merges.
//
// The holder owns its region until Release hands it to the window system
// (SetWindowRgn). User-interface thread only.
class Win32SkinRegion {
 public:
  static constexpr uint32_t kKeyColour = 0xFF00FF;
  static constexpr uint32_t kTolerance = 0x101010;
  static constexpr int kBatchRectangles = 2000;
  static constexpr int kGrowRectangles = 100;

  Win32SkinRegion() = default;
  ~Win32SkinRegion();
  Win32SkinRegion(const Win32SkinRegion&) = delete;
  Win32SkinRegion& operator=(const Win32SkinRegion&) = delete;

  // Builds the region of the opaque pixels of `image`'s rectangle `frame`,
  // in the frame's own coordinates; the part of the frame outside the image
  // counts as opaque (black). True when the region holds at least one pixel;
  // on false no region is held, so the caller keeps its window rectangular or
  // hidden instead of showing a window cut to nothing.
  [[nodiscard]] bool Build(const SkinImage& image, const RECT& frame, uint32_t keyColour, uint32_t tolerance);

  // The held region (null when none).
  HRGN region() const { return region_; }
  // Hands the region over (to SetWindowRgn); the holder keeps none.
  HRGN Release();

  // Figures of the last build: rectangles found and batches merged (the
  // final one counts even when it was empty).
  int RectangleCount() const { return rectangles_; }
  int BatchCount() const { return batches_; }

 private:
  HRGN region_ = nullptr;
  int rectangles_ = 0;
  int batches_ = 0;
};
