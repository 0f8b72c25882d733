#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

// A bitmap of the skin held as a 32-bit top-down DIB section selected into a
// memory device context of its own, so the window can both read its pixels
// (for the region) and copy them to the screen. A pixel reads as 0x00RRGGBB.
//
// Load leaves the image empty on failure (a missing or unreadable file, a
// bitmap Windows cannot read). Used on the user-interface thread only.
class SkinImage {
 public:
  SkinImage() = default;
  ~SkinImage();
  SkinImage(const SkinImage&) = delete;
  SkinImage& operator=(const SkinImage&) = delete;

  // Reads a BMP file. True on success; on failure the image is empty.
  [[nodiscard]] bool Load(const std::wstring& path);
  // A black image of `width` x `height`. True on success.
  [[nodiscard]] bool Create(int width, int height);
  // Copies `source` to (0, 0); what does not fit is cut off.
  void Paint(const SkinImage& source);
  // Back to empty.
  void Clear();

  bool empty() const { return bits_ == nullptr; }
  int width() const { return width_; }
  int height() const { return height_; }
  uint32_t Pixel(int x, int y) const { return bits_[size_t(y) * size_t(width_) + size_t(x)] & 0xFFFFFF; }
  const uint32_t* Row(int y) const { return bits_ + size_t(y) * size_t(width_); }
  // The memory device context the image is selected into; null when empty.
  HDC dc() const { return dc_; }

 private:
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ previous_ = nullptr;
  uint32_t* bits_ = nullptr;
  int width_ = 0;
  int height_ = 0;
};
