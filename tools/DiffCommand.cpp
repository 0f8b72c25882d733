
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "archive/ArchiveBuilder.h"
#include "archive/ArchiveEntry.h"
#include "archive/ArchiveFormat.h"
#include "platform/FileNames.h"
#include "tools/DpkCommands.h"
#include "tools/EntryInflater.h"
#include "tools/FailureReport.h"
#include "tools/NameDisplay.h"
#include "tools/NameText.h"
#include "tools/OutputFile.h"
#include "tools/ProgressMeter.h"
#include "tools/ReadOnlyArchive.h"

namespace {

// Only bit 0x01 travels with an entry that is stored plain.
constexpr uint8_t kCarriedFlag = 0x01;

// The entry's packed stream without encipherment, ready to be stored plain.
bool plainStream(ArchiveFile& archive, ArchiveEntry entry, std::vector<uint8_t>* out) {
  return archive.readEntry(entry, *out);
}

// Inflates the whole stream into `out`; the buffer grows only with what
// inflation really produces, never from the size the table claims.
EntryInflater::Outcome inflateAll(const std::vector<uint8_t>& stream, uint32_t realSize, std::vector<uint8_t>* out) {
  out->clear();
  return EntryInflater::inflate(stream.data(), static_cast<uint32_t>(stream.size()), realSize,
                                [out](const uint8_t* data, size_t length) {
                                  out->insert(out->end(), data, data + length);
                                  return true;
                                });
}

enum class Comparison { kSame, kDifferent, kOldDamaged };

// Compares the content of OLD's entry with the NEW entry's already checked
// content. Identical plain streams are the same content without inflating.
Comparison compareContent(ArchiveFile& oldArchive, const ArchiveEntry& oldEntry, const std::vector<uint8_t>& newStream,
                          uint32_t newRealSize, const std::vector<uint8_t>& newContent) {
  std::vector<uint8_t> oldStream;
  if (!plainStream(oldArchive, oldEntry, &oldStream)) return Comparison::kOldDamaged;
  if (oldEntry.realSize == newRealSize && oldStream == newStream) return Comparison::kSame;
  if (oldEntry.realSize != newRealSize) return Comparison::kDifferent;
  // Equal sizes, different streams: compare the inflated bytes as they come.
  size_t position = 0;
  bool differs = false;
  EntryInflater::Outcome outcome = EntryInflater::inflate(
      oldStream.data(), static_cast<uint32_t>(oldStream.size()), oldEntry.realSize,
      [&](const uint8_t* data, size_t length) {
        if (length > newContent.size() - position || std::memcmp(data, newContent.data() + position, length) != 0) {
          differs = true;
          return false;
        }
        position += length;
        return true;
      });
  if (differs) return Comparison::kDifferent;
  if (!outcome.ok) return Comparison::kOldDamaged;
  return Comparison::kSame;
}

}  // namespace

ExitStatus runDiff(const CommandLine& line) {
  const std::string& oldPath = line.operands()[0];
  const std::string& newPath = line.operands()[1];
  const std::string& outPath = line.operands()[2];
  std::string error;
  NameDisplay display;
  if (!display.openFor(line, &error)) return FailureReport::usage(error, "diff");
  // An archive is locked while open, and a patch between a file and itself
  // is empty anyway: say so plainly.
  if (IsSameFile(oldPath, newPath)) {
    return FailureReport::usage("OLD and NEW are the same file", "diff");
  }
  ReadOnlyArchive oldOpened;
  if (!oldOpened.open(oldPath, &error)) return FailureReport::fail(error);
  ReadOnlyArchive newOpened;
  if (!newOpened.open(newPath, &error)) return FailureReport::fail(error);
  ArchiveFile& oldArchive = oldOpened.archive();
  ArchiveFile& newArchive = newOpened.archive();

  // A copy of the entry list: readEntry may not be called while iterating
  // over a reference into the list it changes nothing in, but the copy keeps
  // that beyond doubt. Names are carried, listed and shown as NEW's table
  // stores them (letter case kept), as info and extract show them.
  const std::vector<ArchiveEntry> newEntries = newArchive.entries();
  ArchiveBuilder builder(ArchiveFormat::kVersion200);
  std::vector<std::string> carried;
  std::vector<std::string> repaired;  // OLD's copy could not be read: carried to replace it
  std::vector<std::string> notRemovable;
  size_t unchanged = 0;
  uint64_t packedBytes = 0;

  ProgressMeter meter("comparing");
  std::vector<uint8_t> newStream;
  std::vector<uint8_t> newContent;
  for (size_t i = 0; i < newEntries.size(); ++i) {
    meter.update(i, newEntries.size());
    const ArchiveEntry& entry = newEntries[i];
    if (!entry.isFile()) continue;
    // A table that lists a key twice: lookups (and so the merge) see the
    // first one the sort placed, so only that one counts.
    if (i > 0 && newEntries[i - 1].key == entry.key) continue;
    const std::string name(newArchive.storedName(i));
    const std::string shown = display.show(name);
    if (!plainStream(newArchive, entry, &newStream)) {
      meter.finish();
      return FailureReport::fail("entry " + shown + " of " + FailureReport::printable(newPath) +
                                 " lies outside the file");
    }
    EntryInflater::Outcome inflated = inflateAll(newStream, entry.realSize, &newContent);
    if (!inflated.ok) {
      meter.finish();
      return FailureReport::fail("entry " + shown + " of " + FailureReport::printable(newPath) +
                                 " is damaged: " + inflated.fault);
    }
    ArchiveEntry oldEntry;
    if (oldArchive.findEntry(entry.key, &oldEntry) && oldEntry.isFile()) {
      Comparison comparison = compareContent(oldArchive, oldEntry, newStream, entry.realSize, newContent);
      if (comparison == Comparison::kSame) {
        ++unchanged;
        continue;
      }
      if (comparison == Comparison::kOldDamaged) repaired.push_back(name);
    }
    packedBytes += newStream.size();
    if (packedBytes > UINT32_MAX - ArchiveFormat::kHeaderSize) {
      meter.finish();
      return FailureReport::fail("the patch would pass 4 GiB");
    }
    ArchiveBuilder::Entry out;
    out.name = name;
    out.packed = newStream;
    out.realSize = entry.realSize;
    out.flags = static_cast<uint8_t>(entry.flags & kCarriedFlag);
    builder.add(std::move(out));
    carried.push_back(name);
  }
  meter.finish();

  const std::vector<ArchiveEntry>& oldEntries = oldArchive.entries();
  for (size_t i = 0; i < oldEntries.size(); ++i) {
    const ArchiveEntry& entry = oldEntries[i];
    if (!entry.isFile() || newArchive.findEntry(entry.key, nullptr)) continue;
    // A key listed twice is one entry: named once, as the first stores it.
    if (i > 0 && oldEntries[i - 1].key == entry.key) continue;
    notRemovable.emplace_back(oldArchive.storedName(i));
  }

  std::vector<uint8_t> image;
  if (!builder.build(image)) return FailureReport::fail("the patch would pass 4 GiB");
  OutputFile out(outPath);
  if (!out.create(&error) || !out.write(image.data(), image.size(), &error) || !out.commit(&error)) {
    return FailureReport::fail(error);
  }

  // The archive format has no way to delete an entry: these stay in every
  // archive the patch is merged into.
  for (const std::string& name : notRemovable) {
    std::fprintf(stderr, "dpk: not removable: %s\n", display.show(name).c_str());
  }
  for (const std::string& name : repaired) {
    std::fprintf(stderr, "dpk: unreadable in %s, carried: %s\n", FailureReport::printable(oldPath).c_str(),
                 display.show(name).c_str());
  }

  if (line.has("json")) {
    nlohmann::ordered_json doc;
    auto names = [](const std::vector<std::string>& list) {
      nlohmann::ordered_json array = nlohmann::ordered_json::array();
      for (const std::string& name : list) array.push_back(NameText::toJson(name));
      return array;
    };
    doc["carried"] = names(carried);
    doc["unchanged"] = unchanged;
    doc["not_removable"] = names(notRemovable);
    doc["unreadable_in_old"] = names(repaired);
    doc["size"] = image.size();
    std::printf("%s\n", doc.dump().c_str());
  } else {
    std::printf("wrote %s: %zu entries carried, %zu unchanged, %zu not removable, %zu bytes\n",
                FailureReport::printable(outPath).c_str(), carried.size(), unchanged, notRemovable.size(),
                image.size());
  }
  return ExitStatus::kSuccess;
}
