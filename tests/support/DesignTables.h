#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Reads the tables of the design tables file (the Markdown document the
// product's hand-typed tables were copied from), so that tests can compare
// the compiled tables with it cell by cell. The file lies beside the project
// checkout; where it is absent the tests that need it skip.
namespace design_tables {

// The whole file, or nothing when it cannot be read.
const std::optional<std::string>& Text();

// Where the file is looked for (for skip messages).
const char* Path();

// A table as rows of cells, the header row first; cells trimmed, the
// separator row left out.
using Table = std::vector<std::vector<std::string>>;

// The text of the section whose heading line (starting with '#') contains
// `heading`, up to the next heading of the same or a higher level; empty when
// there is none.
std::string Section(std::string_view heading);

// The Markdown tables of `text`, in order.
std::vector<Table> Tables(std::string_view text);

// The first table of `text` with `columns` cells a row whose first header
// cell begins with `firstHeaderCell`; empty when there is none.
Table FindTable(std::string_view text, std::string_view firstHeaderCell, size_t columns);

// `cell` without its surrounding double quotes; nothing when it is not a
// quoted text.
std::optional<std::string> Unquote(std::string_view cell);

}  // namespace design_tables
