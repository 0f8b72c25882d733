#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "archive/ArchiveEntry.h"
#include "platform/FdIo.h"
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

// Large pieces straight to the descriptor: stdio would cut them into
// writes of its own buffer's size.
bool writeOut(const std::string& text) {
  return std::fflush(stdout) == 0 && WriteAll(STDOUT_FILENO, text.data(), text.size());
}

}  // namespace

ExitStatus runInfo(const CommandLine& line) {
  const std::string& path = line.operands()[0];
  std::string error;
  NameDisplay names;
  const bool json = line.has("json");
  if (!json && !names.openFor(line, &error)) return FailureReport::usage(error, "info");
  ReadOnlyArchive opened;
  if (!opened.openFile(path, &error)) return FailureReport::fail(error);
  ArchiveFile& archive = opened.archive();

  // The records are visited without an entry list: for an archive of
  // hundreds of thousands of entries that list would cost more than the
  // listing itself. They come only once the whole table has been checked.
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  std::string text;
  constexpr size_t kFlushAt = 1 << 20;
  bool headerShown = false;
  bool writeFailed = false;
  auto showHeader = [&] {
    if (headerShown || json) return;
    headerShown = true;
    std::printf("version         0x%" PRIx32 "\n", archive.version());
    std::printf("entry count     %" PRIu32 "\n", archive.entryCount());
    std::printf("table position  %" PRIu32 "\n", archive.tablePosition());
    std::printf("table extent    %" PRIu32 "\n", archive.tableExtent());
    std::printf("\n%10s %10s %10s %5s %10s  %s\n", "packed", "stored", "real", "flags", "offset", "name");
    text.reserve(kFlushAt + 1024);
  };
  const bool listed = archive.list(&opened.file(), [&](std::string_view name, const ArchiveEntry& entry) {
    if (json) {
      nlohmann::ordered_json row;
      row["name"] = NameText::toJson(name);
      row["packed"] = entry.packedSize;
      row["stored"] = entry.storedSize;
      row["real"] = entry.realSize;
      row["flags"] = entry.flags;
      row["offset"] = entry.dataOffset;
      rows.push_back(std::move(row));
      return;
    }
    showHeader();
    appendNumber(text, entry.packedSize, 10);
    text += ' ';
    appendNumber(text, entry.storedSize, 10);
    text += ' ';
    appendNumber(text, entry.realSize, 10);
    text += "  ";
    appendHexByte(text, entry.flags);
    text += ' ';
    appendNumber(text, entry.dataOffset, 10);
    text += "  ";
    names.append(name, text);
    text += '\n';
    if (text.size() >= kFlushAt) {
      writeFailed = writeFailed || !writeOut(text);
      text.clear();
    }
  });
  if (!listed) return FailureReport::fail(ReadOnlyArchive::describeNotArchive(path, opened.file()));

  if (json) {
    // ordered_json keeps the keys in the order the format documents them.
    nlohmann::ordered_json doc;
    doc["version"] = archive.version();
    doc["entry_count"] = archive.entryCount();
    doc["table_position"] = archive.tablePosition();
    doc["table_extent"] = archive.tableExtent();
    doc["entries"] = std::move(rows);
    std::printf("%s\n", doc.dump().c_str());
  } else {
    showHeader();
    writeFailed = writeFailed || !writeOut(text);
  }
  if (writeFailed || std::fflush(stdout) != 0 || std::ferror(stdout))
    return FailureReport::fail("cannot write the listing");
  return ExitStatus::kSuccess;
}
