/*
 * Builds an archive from a directory tree. runCreate reads the --version, --cipher and --separator
 * options, scans the tree and checks every file's entry name before any file is read. It then
 * deflates each file with deflateFile, sets its flags with flagsFor and adds it to an
 * ArchiveBuilder. The built image goes out through OutputFile's create, write and commit, in that
 * order. The progress meter is finished before each failure return once it has started.
 */
#include <zlib.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "archive/ArchiveBuilder.h"
#include "archive/ArchiveFile.h"
#include "archive/ArchiveFormat.h"
#include "archive/ArchiveKey.h"
#include "platform/FileNames.h"
#include "platform/UniqueFd.h"
#include "tools/DpkCommands.h"
#include "tools/FailureReport.h"
#include "tools/OutputFile.h"
#include "tools/ProgressMeter.h"
#include "tools/SourceTree.h"

namespace {

constexpr uint8_t kMixedCipher = 0x02;
constexpr uint8_t kHeadCipher = 0x04;

// kAuto picks the flags per entry from its name in flagsFor; the other three modes give every
// entry the same flags.
enum class CipherMode { kNone, kHead, kMixed, kAuto };

// "0x" followed by hex digits, or decimal digits; nothing else, no overflow.
std::optional<uint32_t> parseNumber(const std::string& text) {
  // "0x" alone has size 2, so it is read as decimal and fails on the 'x'; an empty string fails
  // because start equals its size. For example, "0x200" gives 2*256 = 512.
  bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  size_t start = hex ? 2 : 0;
  if (start >= text.size()) return std::nullopt;
  uint64_t value = 0;
  for (size_t i = start; i < text.size(); ++i) {
    char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
    // Checked after every digit, so the 64-bit value never grows past UINT32_MAX*16+15 and cannot
    // wrap; "4294967296" returns nullopt here.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

bool isVersion1(uint32_t version) {
  // An inclusive range: kVersion100 and kVersion103 both count.
  return version >= ArchiveFormat::kVersion100 && version <= ArchiveFormat::kVersion103;
}

bool isAcceptedVersion(uint32_t version) {
  // Any version whose family bits equal kVersion2Family is accepted, whatever its low bits hold.
  return isVersion1(version) || (version & ArchiveFormat::kVersionFamilyMask) == ArchiveFormat::kVersion2Family;
}

uint8_t flagsFor(CipherMode mode, const std::string& name) {
  switch (mode) {
    case CipherMode::kNone:
      return 0;
    case CipherMode::kHead:
      return kHeadCipher;
    case CipherMode::kMixed:
      return kMixedCipher;
    case CipherMode::kAuto:
      break;
  }
  // Only kAuto reaches here, by leaving the switch; the entry's name chooses between the two
  // cipher flags.
  return ArchiveFile::isHeadCipherName(name.c_str()) ? kHeadCipher : kMixedCipher;
}

// Reads the whole file and deflates it with zlib's default level.
bool deflateFile(const SourceItem& item, std::vector<uint8_t>* packed, uint32_t* realSize, std::string* error) {
  const std::string shown = FailureReport::printable(item.path.string());
  uint64_t fileSize = 0;
  // The open also yields the file size, which sizes the read buffer; this code reads EINVAL from
  // it as "not a regular file".
  UniqueFd fd(OpenRegularFileForReading(PathBytes(item.path), &fileSize));
  if (!fd.valid()) {
    *error = errno == EINVAL ? "not a regular file: " + shown : "cannot open " + shown + ": " + std::strerror(errno);
    return false;
  }
  // The size must fit the 32-bit realSize that deflateFile returns.
  if (fileSize > UINT32_MAX) {
    *error = shown + " is 4 GiB or larger; archive sizes are 32-bit";
    return false;
  }
  std::vector<uint8_t> content(static_cast<size_t>(fileSize));
  size_t got = 0;
  // Reads until the buffer is full. EINTR is retried, and end of file before that point means the
  // file shrank after its size was taken.
  while (got < content.size()) {
    ssize_t n = ::read(fd.get(), content.data() + got, content.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = "cannot read " + shown +
               (n < 0 ? std::string(": ") + std::strerror(errno) : std::string(": it shrank while being read"));
      return false;
    }
    got += static_cast<size_t>(n);
  }
  // compressBound gives the worst-case deflated size, so compress never runs out of room; the
  // buffer is then cut to the real length.
  uLongf length = compressBound(static_cast<uLong>(content.size()));
  std::vector<uint8_t> out(length);
  int rc = compress(out.data(), &length, content.data(), static_cast<uLong>(content.size()));
  if (rc != Z_OK) {
    *error = "cannot deflate " + shown + ": zlib error " + std::to_string(rc);
    return false;
  }
  out.resize(length);
  *packed = std::move(out);
  *realSize = static_cast<uint32_t>(content.size());
  return true;
}

}  // namespace

ExitStatus runCreate(const CommandLine& line) {
  // Indexing without checks relies on the dispatcher having checked the operand count against the
  // table row.
  const std::string& outPath = line.operands()[0];
  const std::string& dir = line.operands()[1];

  uint32_t version = ArchiveFormat::kVersion200;
  if (auto text = line.value("version")) {
    std::optional<uint32_t> parsed = parseNumber(*text);
    if (!parsed || !isAcceptedVersion(*parsed)) {
      return FailureReport::usage(
          "unsupported version '" + FailureReport::printable(*text) + "' (0x100 to 0x103 or the 0x200 family)",
          "create");
    }
    version = *parsed;
  }

  // Version-1 readers give every entry its cipher by its name, whatever the
  // table says, so only the name rule makes a readable version-1 archive.
  CipherMode mode = isVersion1(version) ? CipherMode::kAuto : CipherMode::kNone;
  if (auto text = line.value("cipher")) {
    if (*text == "none") {
      mode = CipherMode::kNone;
    } else if (*text == "head") {
      mode = CipherMode::kHead;
    } else if (*text == "mixed") {
      mode = CipherMode::kMixed;
    } else if (*text == "auto") {
      mode = CipherMode::kAuto;
    } else {
      return FailureReport::usage(
          "unknown cipher '" + FailureReport::printable(*text) + "' (none, head, mixed or auto)", "create");
    }
    // Only an explicit --cipher is checked here; a version-1 archive already defaults to kAuto.
    if (isVersion1(version) && mode != CipherMode::kAuto) {
      return FailureReport::usage(
          "version-1 archives encipher every entry by its name; "
          "use --cipher auto",
          "create");
    }
  }

  char separator = '\\';
  if (auto text = line.value("separator")) {
    if (*text != "\\" && *text != "/") {
      return FailureReport::usage("the separator is '\\' or '/'", "create");
    }
    // Safe to take the first character, because both accepted strings are one byte long.
    separator = (*text)[0];
  }

  SourceTree tree;
  std::string error;
  if (!tree.scan(dir, &error, line.has("follow-symlinks") ? SourceTree::Links::kFollow : SourceTree::Links::kSkip))
    return FailureReport::fail(error);
  tree.reportSkippedLinks();

  // Check every name before any file is read, so a bad tree fails at once.
  struct Planned {
    const SourceItem* item;
    std::string name;
  };
  std::vector<Planned> planned;
  std::set<std::pair<uint32_t, std::string>> keys;
  uint64_t totalBytes = 0;
  for (const SourceItem& item : tree.items()) {
    // Only files become entries; directories contribute only the path levels of the files inside
    // them.
    if (item.kind != SourceItem::Kind::kFile) continue;
    for (const std::string& level : item.components) {
      // A level holding either separator character is refused, so joining with the separator never
      // makes one level look like two.
      if (level.find_first_of("\\/") != std::string::npos) {
        return FailureReport::fail("a file or directory name holds a '\\': " +
                                   FailureReport::printable(item.path.string()));
      }
    }
    // For example, levels {"data","maps","a.bin"} with '\\' give "data\maps\a.bin".
    std::string name = SourceTree::join(item.components, separator);
    const std::string shown = FailureReport::printable(name);
    if (name.find('.') == std::string::npos) {
      return FailureReport::fail("entry name without a '.' (merge and compaction drop it): " + shown);
    }
    ArchiveKey key;
    if (!key.setName(std::string_view(name))) {
      return FailureReport::fail("entry name longer than 251 bytes: " + shown);
    }
    // The set refuses a second name whose ArchiveKey hash and key text equal those of an earlier
    // name.
    if (!keys.emplace(key.hash, std::string(key.view())).second) {
      return FailureReport::fail("two files have the name " + shown + " when letter case is ignored");
    }
    planned.push_back({&item, std::move(name)});
    // Source sizes, not packed sizes, drive the progress meter.
    totalBytes += item.size;
  }

  ArchiveBuilder builder(version);
  ProgressMeter meter("deflating");
  uint64_t doneBytes = 0;
  uint64_t packedBytes = 0;
  for (const Planned& plan : planned) {
    ArchiveBuilder::Entry entry;
    entry.name = plan.name;
    entry.flags = flagsFor(mode, plan.name);
    if (!deflateFile(*plan.item, &entry.packed, &entry.realSize, &error)) {
      meter.finish();
      return FailureReport::fail(error);
    }
    // Stop as soon as the entries alone pass what 32-bit offsets can reach,
    // rather than after deflating the rest of a huge tree.
    packedBytes += entry.packed.size();
    // Checked after each entry, and kHeaderSize is reserved, so the packed total plus the header
    // stays within a 32-bit offset.
    if (packedBytes > UINT32_MAX - ArchiveFormat::kHeaderSize) {
      meter.finish();
      return FailureReport::fail("the archive would pass 4 GiB");
    }
    builder.add(std::move(entry));
    // Progress counts source bytes, to match totalBytes.
    doneBytes += plan.item->size;
    meter.update(doneBytes, totalBytes);
  }
  meter.finish();

  std::vector<uint8_t> image;
  // The build can still pass the 32-bit limit once the table is added to the entries.
  if (!builder.build(image)) {
    return FailureReport::fail("the archive would pass 4 GiB");
  }
  OutputFile out(outPath);
  // Short-circuit order: commit runs only after a complete write, and error holds the message from
  // whichever step failed.
  if (!out.create(&error) || !out.write(image.data(), image.size(), &error) || !out.commit(&error)) {
    return FailureReport::fail(error);
  }
  std::printf("created %s: %zu entries, %zu bytes\n", FailureReport::printable(outPath).c_str(), planned.size(),
              image.size());
  return ExitStatus::kSuccess;
}
