/*
 * Manages one GDI image: Create makes a zeroed 32-bit top-down DIB section selected into its own
 * memory DC, Load reads a BMP file and copies it into such an image, and Paint copies one image
 * onto another. Clear undoes all of it and is called first by Create and Load, so each starts from
 * an empty image.
 */
#include "ui/win32/SkinImage.h"

SkinImage::~SkinImage() { Clear(); }

void SkinImage::Clear() {
  if (dc_ != nullptr) {
    // The original bitmap is put back before the DC is deleted, so the DIB is no longer selected
    // when DeleteObject frees it.
    if (previous_ != nullptr) ::SelectObject(dc_, previous_);
    ::DeleteDC(dc_);
  }
  if (bitmap_ != nullptr) ::DeleteObject(bitmap_);
  dc_ = nullptr;
  bitmap_ = nullptr;
  previous_ = nullptr;
  bits_ = nullptr;
  width_ = height_ = 0;
}

bool SkinImage::Create(int width, int height) {
  Clear();
  if (width <= 0 || height <= 0) return false;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down: row 0 is the top row
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap == nullptr || bits == nullptr) {
    if (bitmap != nullptr) ::DeleteObject(bitmap);
    return false;
  }
  HDC dc = ::CreateCompatibleDC(nullptr);
  if (dc == nullptr) {
    ::DeleteObject(bitmap);
    return false;
  }
  bitmap_ = bitmap;
  dc_ = dc;
  previous_ = ::SelectObject(dc_, bitmap_);
  bits_ = static_cast<uint32_t*>(bits);
  width_ = width;
  height_ = height;
  ::GdiFlush();
  for (size_t i = 0; i < size_t(width) * size_t(height); ++i) bits_[i] = 0;
  return true;
}

bool SkinImage::Load(const std::wstring& path) {
  Clear();
  HBITMAP file = static_cast<HBITMAP>(
      ::LoadImageW(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | LR_CREATEDIBSECTION));
  if (file == nullptr) return false;
  BITMAP header{};
  bool ok = ::GetObjectW(file, sizeof header, &header) == sizeof header && header.bmWidth > 0 && header.bmHeight != 0;
  // A negative height marks a top-down file; its magnitude is the row count, so -64 gives 64 rows.
  if (ok) ok = Create(header.bmWidth, header.bmHeight < 0 ? -header.bmHeight : header.bmHeight);
  if (ok) {
    HDC source = ::CreateCompatibleDC(nullptr);
    ok = source != nullptr;
    if (ok) {
      HGDIOBJ old = ::SelectObject(source, file);
      ok = ::BitBlt(dc_, 0, 0, width_, height_, source, 0, 0, SRCCOPY) != FALSE;
      ::SelectObject(source, old);
      ::DeleteDC(source);
    }
    ::GdiFlush();
  }
  ::DeleteObject(file);
  // Any failing step, the copy included, leaves the image empty.
  if (!ok) Clear();
  return ok;
}

void SkinImage::Paint(const SkinImage& source) {
  if (empty() || source.empty()) return;
  ::BitBlt(dc_, 0, 0, source.width_, source.height_, source.dc_, 0, 0, SRCCOPY);
  ::GdiFlush();
}
