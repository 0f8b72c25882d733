// Draws the window skin and the six button strips as 24-bit BMP files into the
// directory given on the command line. Everything is computed here from a few
// shapes and a tiny built-in letter set, so the output is identical on every
// run and every machine.
//
// Pixels of the key colour (magenta, 255 0 255) are cut away by the client:
// the skin's outline and the rounded ends of the buttons are made of it.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Rgb {
  uint8_t r, g, b;
};

constexpr Rgb kKey{255, 0, 255};

class Canvas {
 public:
  Canvas(int width, int height) : width_(width), height_(height), pixels_(size_t(width) * height, kKey) {}

  int width() const { return width_; }
  int height() const { return height_; }

  void set(int x, int y, Rgb c) {
    if (x >= 0 && y >= 0 && x < width_ && y < height_) pixels_[size_t(y) * width_ + x] = c;
  }
  Rgb get(int x, int y) const { return pixels_[size_t(y) * width_ + x]; }

  void fillRect(int x0, int y0, int x1, int y1, Rgb c) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) set(x, y, c);
  }

  // A rectangle with corners rounded by `radius`, filled with a vertical
  // gradient from `top` to `bottom`.
  void fillRounded(int x0, int y0, int x1, int y1, int radius, Rgb top, Rgb bottom) {
    for (int y = y0; y < y1; ++y) {
      const double t = (y1 - y0 > 1) ? double(y - y0) / (y1 - y0 - 1) : 0.0;
      const Rgb c = mix(top, bottom, t);
      for (int x = x0; x < x1; ++x)
        if (insideRounded(x, y, x0, y0, x1, y1, radius)) set(x, y, c);
    }
  }

  void fillCircle(int cx, int cy, int radius, Rgb c) {
    for (int y = cy - radius; y <= cy + radius; ++y)
      for (int x = cx - radius; x <= cx + radius; ++x)
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius) set(x, y, c);
  }

  void frame(int x0, int y0, int x1, int y1, Rgb c) {
    fillRect(x0, y0, x1, y0 + 1, c);
    fillRect(x0, y1 - 1, x1, y1, c);
    fillRect(x0, y0, x0 + 1, y1, c);
    fillRect(x1 - 1, y0, x1, y1, c);
  }

  void text(int x, int y, const std::string& s, int scale, Rgb c);
  static int textWidth(const std::string& s, int scale) { return s.empty() ? 0 : int(s.size()) * 6 * scale - scale; }

  bool writeBmp(const std::string& path) const;

  static Rgb mix(Rgb a, Rgb b, double t) {
    auto m = [t](uint8_t p, uint8_t q) { return uint8_t(std::lround(p + (q - p) * t)); };
    return {m(a.r, b.r), m(a.g, b.g), m(a.b, b.b)};
  }

  static bool insideRounded(int x, int y, int x0, int y0, int x1, int y1, int r) {
    const int cx = x < x0 + r ? x0 + r : (x >= x1 - r ? x1 - r - 1 : x);
    const int cy = y < y0 + r ? y0 + r : (y >= y1 - r ? y1 - r - 1 : y);
    const int dx = x - cx, dy = y - cy;
    return dx * dx + dy * dy <= r * r;
  }

 private:
  int width_;
  int height_;
  std::vector<Rgb> pixels_;
};

// 5 x 7 capitals, enough for the labels and the title.
struct Glyph {
  char letter;
  const char* rows[7];
};
constexpr Glyph kGlyphs[] = {
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'B', {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}},
    {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'G', {".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"}},
    {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'I', {".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
    {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
    {'N', {"#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", "#...#"}},
    {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'W', {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "##.##", "#...#"}},
    {'X', {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"}},
};

void Canvas::text(int x, int y, const std::string& s, int scale, Rgb c) {
  for (char ch : s) {
    for (const Glyph& g : kGlyphs) {
      if (g.letter != ch) continue;
      for (int row = 0; row < 7; ++row)
        for (int col = 0; col < 5; ++col)
          if (g.rows[row][col] == '#')
            fillRect(x + col * scale, y + row * scale, x + (col + 1) * scale, y + (row + 1) * scale, c);
    }
    x += 6 * scale;
  }
}

void putLe(std::vector<uint8_t>& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// Writes an uncompressed bottom-up 24-bit BMP with rows padded to 4 bytes.
bool Canvas::writeBmp(const std::string& path) const {
  const uint32_t stride = (uint32_t(width_) * 3 + 3) & ~3u;
  const uint32_t imageSize = stride * uint32_t(height_);
  std::vector<uint8_t> out;
  out.reserve(54 + imageSize);
  out.push_back('B');
  out.push_back('M');
  putLe(out, 54 + imageSize, 4);
  putLe(out, 0, 4);
  putLe(out, 54, 4);
  putLe(out, 40, 4);
  putLe(out, uint32_t(width_), 4);
  putLe(out, uint32_t(height_), 4);
  putLe(out, 1, 2);
  putLe(out, 24, 2);
  putLe(out, 0, 4);
  putLe(out, imageSize, 4);
  putLe(out, 2835, 4);
  putLe(out, 2835, 4);
  putLe(out, 0, 4);
  putLe(out, 0, 4);
  for (int y = height_ - 1; y >= 0; --y) {
    for (int x = 0; x < width_; ++x) {
      const Rgb c = get(x, y);
      out.push_back(c.b);
      out.push_back(c.g);
      out.push_back(c.r);
    }
    for (uint32_t pad = uint32_t(width_) * 3; pad < stride; ++pad) out.push_back(0);
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  return std::fclose(f) == 0 && ok;
}

// The main window: a rounded body with a title tab at the top left and a round
// hole near the top right, so the outline is visibly cut from the key colour.
Canvas drawSkin() {
  Canvas c(550, 510);
  const Rgb bodyTop{44, 60, 92}, bodyBottom{18, 26, 42};
  c.fillRounded(4, 0, 270, 70, 18, {58, 82, 124}, {44, 60, 92});
  c.fillRounded(4, 32, 546, 508, 24, bodyTop, bodyBottom);
  c.fillRect(22, 32, 252, 60, {52, 74, 112});
  c.text(26, 12, "PATCH CLIENT", 2, {226, 234, 244});
  c.fillCircle(512, 58, 11, kKey);
  c.fillRect(514, 32, 546, 36, {72, 98, 140});

  // Banner on the left of the three small buttons.
  c.fillRounded(20, 74, 384, 148, 10, {76, 112, 164}, {36, 54, 86});
  c.text(40, 92, "WELCOME", 3, {240, 244, 250});
  c.fillRect(40, 124, 360, 126, {150, 180, 220});

  // Backing of the three small buttons.
  c.fillRounded(392, 70, 488, 146, 8, {30, 42, 66}, {30, 42, 66});

  // Frames of the notice pane and of the status panel.
  c.fillRect(17, 165, 534, 423, {96, 118, 150});
  c.fillRect(19, 167, 532, 421, {255, 255, 255});
  c.fillRect(20, 456, 530, 496, {96, 118, 150});
  c.fillRect(22, 458, 528, 494, {255, 255, 255});
  return c;
}

struct ButtonLook {
  const char* file;
  const char* label;
  int width;
  Rgb base;
};

// A strip of four frames: normal, hover, pressed, disabled. Each frame has
// rounded ends of key colour, so the button's shape is cut like the window's.
Canvas drawButton(const ButtonLook& look) {
  constexpr int kHeight = 22;
  Canvas c(look.width * 4, kHeight);
  const auto lighten = [](Rgb x, int d) {
    auto l = [d](uint8_t v) { return uint8_t(std::min(255, std::max(0, v + d))); };
    return Rgb{l(x.r), l(x.g), l(x.b)};
  };
  const Rgb faces[4] = {look.base, lighten(look.base, 40), lighten(look.base, -30), {112, 112, 112}};
  for (int state = 0; state < 4; ++state) {
    const int x0 = state * look.width;
    const Rgb face = faces[state];
    c.fillRounded(x0, 0, x0 + look.width, kHeight, 8, lighten(face, 60), lighten(face, 30));
    c.fillRounded(x0 + 1, 1, x0 + look.width - 1, kHeight - 1, 7, lighten(face, 25), lighten(face, -25));
    const int shift = state == 2 ? 1 : 0;
    const Rgb ink = state == 3 ? Rgb{176, 176, 176} : Rgb{255, 255, 255};
    const int tx = x0 + (look.width - Canvas::textWidth(look.label, 1)) / 2 + shift;
    c.text(tx, 7 + shift, look.label, 1, ink);
  }
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_skin OUTPUT_DIRECTORY\n");
    return 2;
  }
  const std::string dir = argv[1];
  bool ok = drawSkin().writeBmp(dir + "/skin.bmp");
  const ButtonLook buttons[] = {
      {"beginner.bmp", "BEGINNER", 88, {58, 96, 156}}, {"center.bmp", "SUPPORT", 88, {58, 96, 156}},
      {"withgm.bmp", "GMS", 88, {58, 96, 156}},        {"start.bmp", "START", 100, {46, 136, 66}},
      {"home.bmp", "HOME", 100, {58, 96, 156}},        {"exit.bmp", "EXIT", 100, {150, 54, 54}},
  };
  for (const ButtonLook& b : buttons) ok = drawButton(b).writeBmp(dir + "/" + b.file) && ok;
  if (!ok) std::fprintf(stderr, "make_skin: cannot write into %s\n", dir.c_str());
  return ok ? 0 : 1;
}
