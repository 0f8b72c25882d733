#include "manifest/PatchManifest.h"

#include <charconv>
#include <map>

namespace {

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  // The <= keeps an empty last field: "a " gives "a" and "", and "a  b" gives an empty middle
  // field. Extra spaces therefore break the field count.
  while (start <= line.size()) {
    size_t end = line.find(' ', start);
    if (end == std::string_view::npos) end = line.size();
    fields.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

// Plain decimal digits (no sign, no leading zero but for "0"), no overflow.
template <typename T>
bool ParseUnsigned(std::string_view text, T* value) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  // The digit scan above means from_chars never sees a sign. from_chars then reports overflow, as
  // for "18446744073709551616" into a uint64_t.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size();
}

bool ParseNumber(std::string_view text, int32_t* value) {
  std::string_view digits = text;
  if (!digits.empty() && digits[0] == '-') digits.remove_prefix(1);
  uint32_t magnitude = 0;
  // The sign is stripped only to apply the digit rules. from_chars on the full text then enforces
  // the int32 range, so "2147483648" fails while "-2147483648" passes.
  if (!ParseUnsigned(digits, &magnitude)) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size();
}

bool ValidName(std::string_view name) {
  if (name.empty() || name.size() > PatchManifest::kMaxNameBytes) return false;
  for (char c : name) {
    unsigned char byte = static_cast<unsigned char>(c);
    // Bytes at or below space (control bytes and space itself) and DEL are refused. Bytes above
    // 0x7F, as in UTF-8 names, pass.
    if (byte <= ' ' || byte == 0x7F) return false;
  }
  return true;
}

bool ParseDigest(std::string_view text, Sha256* digest) {
  for (char c : text) {
    // Upper-case hex is refused here even though Sha256FromHex accepts it, so only the lower-case
    // spelling that Format writes is read.
    if ((c < '0' || c > '9') && (c < 'a' || c > 'f')) return false;
  }
  std::optional<Sha256> parsed = Sha256FromHex(text);
  if (!parsed) return false;
  *digest = *parsed;
  return true;
}

}  // namespace

std::optional<PatchManifest> PatchManifest::Parse(std::string_view text, std::string* error) {
  auto fail = [&](size_t lineNumber, const std::string& what) -> std::optional<PatchManifest> {
    *error = "line " + std::to_string(lineNumber) + ": " + what;
    return std::nullopt;
  };
  if (text.size() > kMaxBytes) {
    *error = "larger than " + std::to_string(kMaxBytes) + " bytes";
    return std::nullopt;
  }
  if (text.empty() || text.back() != '\n') {
    *error = "does not end with a line end";
    return std::nullopt;
  }
  PatchManifest manifest;
  std::map<std::string_view, const ManifestFile*> seen;
  size_t lineNumber = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // end is never npos here, because the text is known to end with LF.
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++lineNumber;
    std::vector<std::string_view> fields = Fields(line);
    if (lineNumber == 1) {
      // A serial of 0 is refused, so every accepted manifest has a serial of at least 1.
      if (fields.size() != 2 || fields[0] != "serial" || !ParseUnsigned(fields[1], &manifest.serial) ||
          manifest.serial == 0) {
        return fail(lineNumber, "expected 'serial N'");
      }
      continue;
    }
    if (lineNumber == 2) {
      if (fields.size() != 3 || fields[0] != "list" || !ParseUnsigned(fields[1], &manifest.listSize) ||
          !ParseDigest(fields[2], &manifest.listSha256)) {
        return fail(lineNumber, "expected 'list SIZE SHA256'");
      }
      continue;
    }
    ManifestFile file;
    if (fields.size() != 4 || !ParseNumber(fields[0], &file.number) || !ValidName(fields[1]) ||
        !ParseUnsigned(fields[2], &file.size) || !ParseDigest(fields[3], &file.sha256)) {
      return fail(lineNumber, "expected 'NUMBER NAME SIZE SHA256'");
    }
    file.name = std::string(fields[1]);
    manifest.files.push_back(std::move(file));
  }
  // lineNumber counts the lines read. Text such as "serial 1\n" stops at 1, so the list line was
  // never seen.
  if (lineNumber < 2) {
    *error = "no 'list' line";
    return std::nullopt;
  }
  // Names are looked up, so one name must mean one content.
  for (const ManifestFile& file : manifest.files) {
    // The map's string_view keys point into the strings of manifest.files, which stay in place
    // because the vector is not changed during this loop.
    auto [it, inserted] = seen.emplace(file.name, &file);
    if (!inserted && (it->second->size != file.size || it->second->sha256 != file.sha256)) {
      *error = "two different contents for one name";
      return std::nullopt;
    }
  }
  return manifest;
}

std::string PatchManifest::Format() const {
  std::string text = "serial " + std::to_string(serial) + "\n";
  text += "list " + std::to_string(listSize) + " " + HexOf(listSha256) + "\n";
  for (const ManifestFile& file : files) {
    // Fields are written in the order and spelling Parse expects, with lower-case hex from HexOf,
    // so Parse reads back a formatted manifest whose names are valid.
    text += std::to_string(file.number) + " " + file.name + " " + std::to_string(file.size) + " " + HexOf(file.sha256) +
            "\n";
  }
  return text;
}

const ManifestFile* PatchManifest::Find(std::string_view name) const {
  for (const ManifestFile& file : files) {
    if (file.name == name) return &file;
  }
  return nullptr;
}
