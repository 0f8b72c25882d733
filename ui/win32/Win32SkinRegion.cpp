/*
 * Turns a frame of a skin bitmap into a window region. Each row is scanned for runs of pixels
 * outside the key bands; every run becomes a one-pixel-high rectangle in a RectangleBlock, and
 * full blocks are converted with ExtCreateRegion and OR-ed into region_. A failure at any step
 * discards everything and leaves no region.
 */
#include "ui/win32/Win32SkinRegion.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "ui/win32/SkinImage.h"

namespace {

struct Band {
  int low;
  int high;
  bool contains(int v) const { return v >= low && v <= high; }
};

// The channel byte at shift gives the band's low end and the tolerance byte widens it, capped at
// 255: key 250 with tolerance 16 gives 250 to 255.
Band BandOf(uint32_t key, uint32_t tolerance, int shift) {
  const int k = int((key >> shift) & 0xFF);
  const int t = int((tolerance >> shift) & 0xFF);
  return {k, std::min(255, k + t)};
}

// An RGNDATA block: the header followed by the rectangles.
class RectangleBlock {
 public:
  RectangleBlock() { Grow(); }

  void Add(int x0, int y, int x1) {
    if (count_ == capacity_) Grow();
    RECT* rects = Rects();
    rects[count_] = RECT{x0, y, x1, y + 1};
    RGNDATAHEADER& header = Header();
    header.rcBound.left = std::min<LONG>(header.rcBound.left, x0);
    header.rcBound.top = std::min<LONG>(header.rcBound.top, y);
    header.rcBound.right = std::max<LONG>(header.rcBound.right, x1);
    header.rcBound.bottom = std::max<LONG>(header.rcBound.bottom, y + 1);
    header.nCount = DWORD(++count_);
  }
  int count() const { return count_; }

  // The batch as a region (null when the system makes none), then empties
  // the batch; the buffer is kept for the next one.
  HRGN TakeRegion() {
    // The whole capacity is passed; the header's nCount tells the system how many rectangles are
    // filled.
    const DWORD bytes = DWORD(sizeof(RGNDATAHEADER) + sizeof(RECT) * size_t(capacity_));
    HRGN region = ::ExtCreateRegion(nullptr, bytes, reinterpret_cast<const RGNDATA*>(buffer_.data()));
    count_ = 0;
    ResetHeader();
    return region;
  }

 private:
  RGNDATAHEADER& Header() { return *reinterpret_cast<RGNDATAHEADER*>(buffer_.data()); }
  RECT* Rects() { return reinterpret_cast<RECT*>(buffer_.data() + sizeof(RGNDATAHEADER)); }
  void ResetHeader() {
    RGNDATAHEADER& header = Header();
    header.dwSize = sizeof(RGNDATAHEADER);
    header.iType = RDH_RECTANGLES;
    header.nCount = 0;
    header.nRgnSize = 0;
    header.rcBound = RECT{LONG_MAX, LONG_MAX, 0, 0};
  }
  void Grow() {
    capacity_ += Win32SkinRegion::kGrowRectangles;
    buffer_.resize(sizeof(RGNDATAHEADER) + sizeof(RECT) * size_t(capacity_));
    // A resize keeps the bytes already written, so a partly filled block keeps its header and
    // bounds; only an empty one is reset.
    if (count_ == 0) ResetHeader();
  }

  // The allocation is aligned for the header and the RECTs that follow it.
  std::vector<unsigned char> buffer_;
  int capacity_ = 0;
  int count_ = 0;
};

}  // namespace

Win32SkinRegion::~Win32SkinRegion() {
  if (region_ != nullptr) ::DeleteObject(region_);
}

HRGN Win32SkinRegion::Release() {
  HRGN region = region_;
  region_ = nullptr;
  return region;
}

bool Win32SkinRegion::Build(const SkinImage& image, const RECT& frame, uint32_t keyColour, uint32_t tolerance) {
  if (region_ != nullptr) ::DeleteObject(region_);
  region_ = nullptr;
  rectangles_ = 0;
  batches_ = 0;
  const int width = int(frame.right - frame.left);
  const int height = int(frame.bottom - frame.top);
  // An empty frame or image yields no region, with both counters left at zero.
  if (image.empty() || width <= 0 || height <= 0) return false;

  // The bands come from COLORREF bytes (red lowest) while pixels carry red highest, hence shift 0
  // for red here and 16 in the test below.
  const Band red = BandOf(keyColour, tolerance, 0);
  const Band green = BandOf(keyColour, tolerance, 8);
  const Band blue = BandOf(keyColour, tolerance, 16);
  // Pixels read as 0x00RRGGBB; outside the image they are black.
  const auto transparent = [&](int x, int y) {
    const int ix = int(frame.left) + x;
    const int iy = int(frame.top) + y;
    if (ix < 0 || iy < 0 || ix >= image.width() || iy >= image.height()) return false;
    const uint32_t p = image.Pixel(ix, iy);
    return red.contains(int((p >> 16) & 0xFF)) && green.contains(int((p >> 8) & 0xFF)) && blue.contains(int(p & 0xFF));
  };

  RectangleBlock block;
  bool failed = false;
  const auto flush = [&] {
    HRGN part = block.TakeRegion();
    ++batches_;
    if (part == nullptr) {
      failed = true;
      return;
    }
    if (region_ == nullptr) {
      region_ = part;
    } else {
      if (::CombineRgn(region_, region_, part, RGN_OR) == ERROR) failed = true;
      ::DeleteObject(part);
    }
  };

  // Rows stop after a failed flush; the region built so far is discarded below.
  for (int y = 0; y < height && !failed; ++y) {
    int x = 0;
    while (x < width) {
      const int x0 = x;
      while (x < width && !transparent(x, y)) ++x;
      if (x > x0) {
        block.Add(x0, y, x);
        ++rectangles_;
        if (block.count() == kBatchRectangles) flush();
      }
      // When the run reached the frame's edge this steps past it, which ends the row.
      ++x;  // the transparent pixel that ended the run
    }
  }
  // The last batch is flushed even when it is empty, so it still counts in batches_.
  if (!failed) flush();

  RECT box{};
  // A frame with no opaque pixel ends with an empty region, reported like a failure.
  if (failed || region_ == nullptr || ::GetRgnBox(region_, &box) == NULLREGION) {
    if (region_ != nullptr) ::DeleteObject(region_);
    region_ = nullptr;
    return false;
  }
  return true;
}
