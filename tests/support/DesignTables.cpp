/*
 * Parses a Markdown file into tables for tests. Text loads the file once and caches it, Section
 * cuts out the lines under one heading, and Tables groups runs of lines that begin and end with
 * '|' into rows of trimmed cells. FindTable picks one of those tables by its header, and Unquote
 * strips a cell's double quotes.
 */
#include "tests/support/DesignTables.h"

#include <fstream>
#include <sstream>

namespace design_tables {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Splits at '\n' only, and a trailing '\n' adds no empty last line: "a\nb\n" gives {"a", "b"},
// since the loop stops once the rest is empty.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Leading '#' count as a heading only when a space follows, so "## Title" is 2 while "#tag" and a
// bare "###" are 0.
size_t HeadingLevel(std::string_view line) {
  size_t level = 0;
  while (level < line.size() && line[level] == '#') ++level;
  return level < line.size() && line[level] == ' ' ? level : 0;
}

bool IsTableLine(std::string_view line) {
  line = Trim(line);
  return line.size() >= 2 && line.front() == '|' && line.back() == '|';
}

std::vector<std::string> Cells(std::string_view line) {
  line = Trim(line);
  line.remove_prefix(1);
  line.remove_suffix(1);
  std::vector<std::string> cells;
  for (;;) {
    const size_t bar = line.find('|');
    cells.emplace_back(Trim(line.substr(0, bar)));
    if (bar == std::string_view::npos) break;
    line.remove_prefix(bar + 1);
  }
  return cells;
}

bool IsSeparator(const std::vector<std::string>& cells) {
  for (const std::string& c : cells)
    if (c.empty() || c.find_first_not_of("-: ") != std::string::npos) return false;
  return true;
}

}  // namespace

const char* Path() { return PATCH_DESIGN_TABLES_FILE; }

const std::optional<std::string>& Text() {
  // The file is read once, on the first call; if it is missing then, it stays missing for the
  // whole run.
  static const std::optional<std::string> text = []() -> std::optional<std::string> {
    std::ifstream in(Path(), std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
  }();
  return text;
}

// The first heading line containing `heading` anywhere starts the section, and that line itself is
// left out. Deeper headings are kept: after "## A", a "### A1" is copied, but "## B" or "# C" ends
// the section.
std::string Section(std::string_view heading) {
  if (!Text()) return {};
  std::string out;
  size_t level = 0;
  for (std::string_view line : Lines(*Text())) {
    const size_t lineLevel = HeadingLevel(line);
    if (level == 0) {
      if (lineLevel > 0 && line.find(heading) != std::string_view::npos) level = lineLevel;
      continue;
    }
    if (lineLevel > 0 && lineLevel <= level) break;
    out.append(line);
    out.push_back('\n');
  }
  return out;
}

std::vector<Table> Tables(std::string_view text) {
  std::vector<Table> tables;
  Table current;
  for (std::string_view line : Lines(text)) {
    if (!IsTableLine(line)) {
      if (!current.empty()) tables.push_back(std::move(current));
      current.clear();
      continue;
    }
    std::vector<std::string> cells = Cells(line);
    // Only the row right after the header is tested, so an all-dash row further down stays as
    // data.
    if (current.size() == 1 && IsSeparator(cells)) continue;
    current.push_back(std::move(cells));
  }
  if (!current.empty()) tables.push_back(std::move(current));
  return tables;
}

Table FindTable(std::string_view text, std::string_view firstHeaderCell, size_t columns) {
  for (Table& table : Tables(text))
    if (table[0].size() == columns && table[0][0].rfind(firstHeaderCell, 0) == 0) return table;
  return {};
}

// A lone '"' fails the size check, and '""' gives an empty text.
std::optional<std::string> Unquote(std::string_view cell) {
  if (cell.size() < 2 || cell.front() != '"' || cell.back() != '"') return std::nullopt;
  return std::string(cell.substr(1, cell.size() - 2));
}

}  // namespace design_tables
