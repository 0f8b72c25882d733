#include <cinttypes>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "archive/ArchiveEntry.h"
#include "tools/DpkCommands.h"
#include "tools/FailureReport.h"
#include "tools/NameDisplay.h"
#include "tools/NameText.h"
#include "tools/ReadOnlyArchive.h"

namespace {

// Appends `value` right-aligned in a field of `width` characters, as
// printf's "%*u" does. An archive listing has a row per entry and hundreds
// of thousands of entries, so the rows are formatted by hand into one buffer.
void appendNumber(std::string& out, uint32_t value, int width) {
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  if (width > n) out.append(static_cast<size_t>(width - n), ' ');
  while (n > 0) out += digits[--n];
}

void appendHexByte(std::string& out, uint8_t value) {
  static const char kHex[] = "0123456789abcdef";
  out += "0x";
  out += kHex[value >> 4];
  out += kHex[value & 0x0f];
}

bool writeOut(const std::string& text) { return std::fwrite(text.data(), 1, text.size(), stdout) == text.size(); }

}  // namespace

ExitStatus runInfo(const CommandLine& line) {
  const std::string& path = line.operands()[0];
  std::string error;
  NameDisplay names;
  if (!line.has("json") && !names.openFor(line, &error)) return FailureReport::usage(error, "info");
  ReadOnlyArchive opened;
  if (!opened.open(path, &error)) return FailureReport::fail(error);
  const ArchiveFile& archive = opened.archive();
  const std::vector<ArchiveEntry>& entries = archive.entries();

  if (line.has("json")) {
    // ordered_json keeps the keys in the order the format documents them.
    nlohmann::ordered_json doc;
    doc["version"] = archive.version();
    doc["entry_count"] = archive.entryCount();
    doc["table_position"] = archive.tablePosition();
    doc["table_extent"] = archive.tableExtent();
    nlohmann::ordered_json& rows = doc["entries"] = nlohmann::ordered_json::array();
    for (size_t i = 0; i < entries.size(); ++i) {
      const ArchiveEntry& entry = entries[i];
      nlohmann::ordered_json row;
      row["name"] = NameText::toJson(archive.storedName(i));
      row["packed"] = entry.packedSize;
      row["stored"] = entry.storedSize;
      row["real"] = entry.realSize;
      row["flags"] = entry.flags;
      row["offset"] = entry.dataOffset;
      rows.push_back(std::move(row));
    }
    std::printf("%s\n", doc.dump().c_str());
    return ExitStatus::kSuccess;
  }

  std::printf("version         0x%" PRIx32 "\n", archive.version());
  std::printf("entry count     %" PRIu32 "\n", archive.entryCount());
  std::printf("table position  %" PRIu32 "\n", archive.tablePosition());
  std::printf("table extent    %" PRIu32 "\n", archive.tableExtent());
  std::printf("\n%10s %10s %10s %5s %10s  %s\n", "packed", "stored", "real", "flags", "offset", "name");
  std::string rows;
  constexpr size_t kFlushAt = 1 << 20;
  rows.reserve(kFlushAt + 1024);
  for (size_t i = 0; i < entries.size(); ++i) {
    const ArchiveEntry& entry = entries[i];
    appendNumber(rows, entry.packedSize, 10);
    rows += ' ';
    appendNumber(rows, entry.storedSize, 10);
    rows += ' ';
    appendNumber(rows, entry.realSize, 10);
    rows += "  ";
    appendHexByte(rows, entry.flags);
    rows += ' ';
    appendNumber(rows, entry.dataOffset, 10);
    rows += "  ";
    names.append(archive.storedName(i), rows);
    rows += '\n';
    if (rows.size() >= kFlushAt) {
      if (!writeOut(rows)) break;
      rows.clear();
    }
  }
  writeOut(rows);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) return FailureReport::fail("cannot write the listing");
  return ExitStatus::kSuccess;
}
