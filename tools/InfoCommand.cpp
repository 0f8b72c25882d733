#include <cinttypes>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "archive/ArchiveEntry.h"
#include "tools/DpkCommands.h"
#include "tools/FailureReport.h"
#include "tools/NameText.h"
#include "tools/ReadOnlyArchive.h"

ExitStatus runInfo(const CommandLine& line) {
  const std::string& path = line.operands()[0];
  ReadOnlyArchive opened;
  std::string error;
  if (!opened.open(path, &error)) return FailureReport::fail(error);
  const ArchiveFile& archive = opened.archive();

  if (line.has("json")) {
    // ordered_json keeps the keys in the order the format documents them.
    nlohmann::ordered_json doc;
    doc["version"] = archive.version();
    doc["entry_count"] = archive.entryCount();
    doc["table_position"] = archive.tablePosition();
    doc["table_extent"] = archive.tableExtent();
    nlohmann::ordered_json& entries = doc["entries"] = nlohmann::ordered_json::array();
    for (const ArchiveEntry& entry : archive.entries()) {
      nlohmann::ordered_json row;
      row["name"] = NameText::toJson(entry.key.view());
      row["packed"] = entry.packedSize;
      row["stored"] = entry.storedSize;
      row["real"] = entry.realSize;
      row["flags"] = entry.flags;
      row["offset"] = entry.dataOffset;
      entries.push_back(std::move(row));
    }
    std::printf("%s\n", doc.dump().c_str());
    return ExitStatus::kSuccess;
  }

  std::printf("version         0x%" PRIx32 "\n", archive.version());
  std::printf("entry count     %" PRIu32 "\n", archive.entryCount());
  std::printf("table position  %" PRIu32 "\n", archive.tablePosition());
  std::printf("table extent    %" PRIu32 "\n", archive.tableExtent());
  std::printf("\n%10s %10s %10s %5s %10s  %s\n", "packed", "stored", "real", "flags", "offset", "name");
  for (const ArchiveEntry& entry : archive.entries()) {
    std::printf("%10" PRIu32 " %10" PRIu32 " %10" PRIu32 "  0x%02x %10" PRIu32 "  %s\n", entry.packedSize,
                entry.storedSize, entry.realSize, entry.flags, entry.dataOffset,
                FailureReport::printable(entry.key.view()).c_str());
  }
  return ExitStatus::kSuccess;
}
