#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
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

// Writes `value` right-aligned in the `width` (at least 10) characters that
// end at `end`, as printf's "%*u" does, and returns where they begin. An
// archive listing has a row per entry and hundreds of thousands of entries,
// so the rows are formatted by hand.
char* putNumber(char* end, uint32_t value, int width) {
  // Two digits per division.
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  char* at = end;
  while (value >= 100) {
    const uint32_t pair = value % 100;
    value /= 100;
    at -= 2;
    std::memcpy(at, kPairs + 2 * pair, 2);
  }
  if (value >= 10) {
    at -= 2;
    std::memcpy(at, kPairs + 2 * value, 2);
  } else {
    *--at = static_cast<char>('0' + value);
  }
  char* const begin = end - width;
  while (at > begin) *--at = ' ';
  return begin;
}

// The fixed columns of a row, "packed stored real  flags offset  ", in one
// piece: 10 + 1 + 10 + 1 + 10 + 2 + 4 + 1 + 10 + 2 characters.
constexpr size_t kFieldsWidth = 51;

void putFields(const ArchiveEntry& entry, char* out) {
  static const char kHex[] = "0123456789abcdef";
  putNumber(out + 10, entry.packedSize, 10);
  out[10] = ' ';
  putNumber(out + 21, entry.storedSize, 10);
  out[21] = ' ';
  putNumber(out + 32, entry.realSize, 10);
  static constexpr char kFlagsLead[4] = {' ', ' ', '0', 'x'};  // no terminator: a piece of a row
  std::memcpy(out + 32, kFlagsLead, sizeof kFlagsLead);
  out[36] = kHex[entry.flags >> 4];
  out[37] = kHex[entry.flags & 0x0f];
  out[38] = ' ';
  putNumber(out + 49, entry.dataOffset, 10);
  out[49] = ' ';
  out[50] = ' ';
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
    char fields[kFieldsWidth];
    putFields(entry, fields);
    text.append(fields, sizeof fields);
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
