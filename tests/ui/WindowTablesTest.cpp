// The window's hand-typed figures (the status panel's colours and geometry,
// the skin buttons' table) compared with the design tables file they were
// copied from.

#include <gtest/gtest.h>

#include <QImage>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/DesignTables.h"
#include "tests/ui/UiFixtures.h"
#include "ui/MainDialog.h"
#include "ui/QtSessionLink.h"
#include "ui/StatusPanel.h"

namespace {

namespace dt = design_tables;

// Every match of `pattern` in `text`, each as its numbered groups.
std::vector<std::vector<int>> Numbers(const std::string& text, const std::string& pattern) {
  std::vector<std::vector<int>> found;
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
    std::vector<int> groups;
    // Group 0 is the whole match, so the groups start at 1. Base 0 lets std::stoi read both
    // decimal groups and "0x"-prefixed hex ones, such as the white colour below.
    for (size_t g = 1; g < it->size(); ++g) groups.push_back(std::stoi((*it)[g].str(), nullptr, 0));
    found.push_back(groups);
  }
  return found;
}

std::string LineWith(const std::string& text, const std::string& words) {
  const size_t at = text.find(words);
  if (at == std::string::npos) return {};
  // With no newline before the match, rfind returns npos, and npos + 1 wraps to 0, the start of
  // the text.
  const size_t begin = text.rfind('\n', at) + 1;
  // On the last line find returns npos, and substr then clamps the length to the rest of the text.
  return text.substr(begin, text.find('\n', at) - begin);
}

// at() throws if a match has fewer than three groups.
QRgb Rgb(const std::vector<int>& c) { return qRgb(c.at(0), c.at(1), c.at(2)); }

TEST(WindowTables, ColoursAndGeometryAgreeWithTheDesignTables) {
  // The test skips rather than fails when the design tables file cannot be read.
  if (!dt::Text()) GTEST_SKIP() << "design tables file absent: " << dt::Path();
  const std::string section = dt::Section("Status panel");
  ASSERT_FALSE(section.empty());

  // The cell image: its size, and its first column top row first.
  const std::string cellLine = LineWith(section, "bitmap resource 132");
  const auto size = Numbers(cellLine, R"((\d+) × (\d+) pixels)");
  const auto column = Numbers(cellLine, R"(\((\d+), (\d+), (\d+)\))");
  ASSERT_EQ(size.size(), 1u);
  // The loop below reads column[y] for each image row, so these ten triples are the row colours
  // from top to bottom.
  ASSERT_EQ(column.size(), 10u);
  const QImage& cell = StatusPanel::CellImage();
  ASSERT_EQ(cell.width(), size[0][0]);
  ASSERT_EQ(cell.height(), size[0][1]);
  for (int y = 0; y < cell.height(); ++y) {
    // The first column must match exactly; the later columns at 455 to 459 may differ by 1 per
    // channel.
    EXPECT_EQ(cell.pixel(0, y) & 0xFFFFFF, Rgb(column[y]) & 0xFFFFFF) << "row " << y;
    for (int x = 1; x < cell.width(); ++x) {
      const QRgb p = cell.pixel(x, y);
      EXPECT_LE(std::abs(qRed(p) - column[y][0]), 1) << x << "," << y;
      EXPECT_LE(std::abs(qGreen(p) - column[y][1]), 1) << x << "," << y;
      EXPECT_LE(std::abs(qBlue(p) - column[y][2]), 1) << x << "," << y;
    }
  }

  const auto text = Numbers(section, R"(text colour RGB\((\d+), (\d+), (\d+)\))");
  const auto silver = Numbers(section, R"(silver RGB\((\d+), (\d+), (\d+)\))");
  const auto white = Numbers(section, R"(with white \((0x[0-9A-F]{6})\))");
  const auto textHeight = Numbers(section, R"(top moved down by (\d+) pixels)");
  const auto inner = Numbers(
      section, R"(inner area at \((\d+), (\d+)\) with width client width − (\d+) and height client height − (\d+))");
  ASSERT_EQ(text.size(), 1u);
  ASSERT_EQ(silver.size(), 1u);
  ASSERT_EQ(white.size(), 1u);
  ASSERT_EQ(textHeight.size(), 1u);
  ASSERT_EQ(inner.size(), 1u);
  // The panel's constants carry an opaque alpha byte, so 0xFF000000 is added to the table's colour
  // before comparing.
  EXPECT_EQ(StatusPanel::kTextColour, 0xFF000000u | Rgb(text[0]));
  EXPECT_EQ(StatusPanel::kFrameColour, 0xFF000000u | Rgb(silver[0]));
  EXPECT_EQ(StatusPanel::kBackground, 0xFF000000u | static_cast<QRgb>(white[0][0]));
  EXPECT_EQ(StatusPanel::kTextHeight, textHeight[0][0]);

  // The composed 502 x 32 panel at 100 percent: frame rows and columns in
  // silver, the inner area where the figures put it, and the cells there.
  const auto panelSize = Numbers(section, R"(in its client area \((\d+) × (\d+) pixels\))");
  ASSERT_EQ(panelSize.size(), 1u);
  const int w = panelSize[0][0], h = panelSize[0][1];
  StatusPanel panel;
  panel.resize(w, h);
  panel.SetProgress(100);
  const QImage image = panel.Compose();
  const int innerX = inner[0][0], innerY = inner[0][1];
  const int innerW = w - inner[0][2], innerH = h - inner[0][3];
  // A 502-pixel-wide panel gives (502 − 2) / 100 = 5 pixels per cell.
  const int cellWidth = (w - 2) / 100;
  auto rgb = [&](int x, int y) { return image.pixel(x, y) & 0xFFFFFF; };
  // The frame's top row is the row just under the text lines.
  for (int x = 0; x < w; ++x) EXPECT_EQ(rgb(x, textHeight[0][0]), Rgb(silver[0]) & 0xFFFFFF) << "frame top " << x;
  for (int y = textHeight[0][0]; y < h; ++y) {
    EXPECT_EQ(rgb(innerX - 1, y), Rgb(silver[0]) & 0xFFFFFF) << "frame left " << y;
    // Rows from innerY + innerH down belong to the bottom frame.
    if (y >= innerY + innerH) {
      EXPECT_EQ(rgb(innerX, y), Rgb(silver[0]) & 0xFFFFFF) << "frame bottom " << y;
    }
  }
  for (int i = 0; i < 100; ++i) {
    // Only each cell's first column is compared. The row count is capped by both the inner area
    // and the cell image so that neither is overrun.
    for (int y = 0; y < std::min(innerH, cell.height()); ++y) {
      EXPECT_EQ(rgb(innerX + i * cellWidth, innerY + y), cell.pixel(0, y) & 0xFFFFFF) << "cell " << i << " row " << y;
    }
  }
  // The last cell must end one column past the inner area, where the right frame begins. For cells
  // at 2 + i * 5, that end is 502.
  EXPECT_EQ(innerX + 99 * cellWidth + cellWidth, innerX + innerW + 1) << "the last cell ends at the frame";
}

// Every skin button of the table: its command, its tooltip and its place in
// the main window ((x0, y0)-(x1, y1), right and bottom edges exclusive).
TEST(WindowTables, SkinButtonsAgreeWithTheDesignTables) {
  if (!dt::Text()) GTEST_SKIP() << "design tables file absent: " << dt::Path();
  // The table must have six columns under a "Button" header. Seven rows means the header plus six
  // buttons, and the loop at 519 skips the header.
  const dt::Table table = dt::FindTable(dt::Section("Skin buttons"), "Button", 6);
  ASSERT_EQ(table.size(), 7u) << "button table not found whole";
  // The dialog reads its skin from PatchClient/ in the current directory, so the copied skin must
  // be in place before Initialise.
  SkinnedGameDir gameDir;
  QtSessionLink link;
  FakeHost host;
  {
    MainDialog dialog(host, link);
    ASSERT_TRUE(dialog.Initialise());
    for (size_t r = 1; r < table.size(); ++r) {
      const std::vector<std::string>& row = table[r];
      SCOPED_TRACE(row[0]);
      // Column 5 holds two corners, and each yields one (x, y) pair.
      const auto corners = Numbers(row[5], R"(\((\d+), (\d+)\))");
      ASSERT_EQ(corners.size(), 2u) << row[5];
      const SkinButton& button = dialog.Button(std::stoi(row[1]));
      EXPECT_EQ(button.CommandId(), std::stoi(row[1]));
      EXPECT_EQ(button.geometry(),
                QRect(QPoint(corners[0][0], corners[0][1]), QPoint(corners[1][0] - 1, corners[1][1] - 1)));
      // The table writes tooltips inside double quotes.
      EXPECT_EQ("\"" + button.toolTip().toStdString() + "\"", row[4]);
    }
  }
  host.JoinWorker();
}

}  // namespace
