/*
 * Publishes patch files into a server directory. Each operand gets the next free number in the
 * patch list, a manifest records the size and SHA-256 of every listed file, and a minisign key,
 * when given, signs that manifest. All reading, checking and hashing happen before the first
 * write, so a run refused by a check changes nothing. The writes then put patch files in place
 * before the list and manifest that name them. Every file is written through OutputFile, so each
 * replacement is whole. Directory and file names come from the ServiceConfig chosen by the
 * compiled-in service type and region.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "manifest/Digest.h"
#include "manifest/Minisign.h"
#include "manifest/PatchManifest.h"
#include "patchlist/PatchList.h"
#include "platform/UniqueFd.h"
#include "session/ServiceConfig.h"
#include "tools/DpkCommands.h"
#include "tools/FailureReport.h"
#include "tools/OutputFile.h"

namespace fs = std::filesystem;

namespace {

// The patch list is read in lines of at most 255 characters; a name must
// leave room for the number and the space before it.
constexpr size_t kMaxPublishedName = 200;
// Largest key, list or manifest file read whole: 16 << 20 = 16,777,216 bytes.
constexpr size_t kMaxSmallFile = 16u << 20;
constexpr const char* kPlaceholderPage = "<html><body><p>No notice has been published yet.</p></body></html>\n";

std::string shown(const fs::path& path) { return FailureReport::printable(path.string()); }

// A directory of the service's configuration ("/patch") below SERVERDIR.
fs::path below(const fs::path& root, const std::string& directory) {
  std::string relative = directory;
  while (!relative.empty() && relative.front() == '/') relative.erase(relative.begin());
  return relative.empty() ? root : root / relative;
}

// A file name the client can fetch and the patch list can hold: no white
// space or control bytes (the list's names end at white space), no path.
bool publishableName(const std::string& name, std::string* why) {
  if (name.empty() || name == "." || name == "..") {
    *why = "no file name";
    return false;
  }
  if (name.size() > kMaxPublishedName) {
    *why = "a name longer than " + std::to_string(kMaxPublishedName) + " bytes";
    return false;
  }
  for (char c : name) {
    unsigned char byte = static_cast<unsigned char>(c);
    // Every byte at or below space is refused, which covers space, tab, newline and the zero byte;
    // bytes from 0x80 up pass.
    if (byte <= ' ' || byte == 0x7F || c == '\\') {
      *why = "a name with white space, a control byte or a backslash";
      return false;
    }
  }
  return true;
}

// Reads a small file whole; nullopt when it does not exist, failure when it
// cannot be read.
bool readSmallFile(const fs::path& path, std::optional<std::string>* out, std::string* error) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    // A missing file is reported as nullopt, not as an error. The caller decides what that means:
    // an empty list or no manifest yet, but a failure for the key file.
    if (errno == ENOENT) {
      out->reset();
      return true;
    }
    *error = "cannot open " + shown(path) + ": " + std::strerror(errno);
    return false;
  }
  std::string text;
  char piece[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), piece, sizeof piece);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = "cannot read " + shown(path) + ": " + std::strerror(errno);
      return false;
    }
    if (n == 0) break;
    text.append(piece, static_cast<size_t>(n));
    // The size is checked after each append, so at most one 64 KiB piece past the cap is ever
    // held.
    if (text.size() > kMaxSmallFile) {
      *error = shown(path) + " is larger than " + std::to_string(kMaxSmallFile) + " bytes";
      return false;
    }
  }
  *out = std::move(text);
  return true;
}

bool writeWhole(const fs::path& path, const std::string& text, std::string* error) {
  OutputFile out(path);
  // Short-circuits, so a failed create skips the write and commit, and *error holds the reason
  // from whichever step failed.
  return out.create(error) && out.write(text.data(), text.size(), error) && out.commit(error);
}

bool copyInto(const fs::path& from, const fs::path& to, std::string* error) {
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) {
    *error = "cannot open " + shown(from) + ": " + std::strerror(errno);
    return false;
  }
  OutputFile out(to);
  if (!out.create(error)) return false;
  std::vector<char> piece(1 << 20);
  for (;;) {
    ssize_t n = ::read(in.get(), piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = "cannot read " + shown(from) + ": " + std::strerror(errno);
      return false;
    }
    if (n == 0) break;
    if (!out.write(piece.data(), static_cast<size_t>(n), error)) return false;
  }
  // Each read's bytes are written before the next read; commit makes the copy durable and renames
  // it over the target only after the whole source is read.
  return out.commit(error);
}

bool makeDirectory(const fs::path& path, std::string* error) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) {
    *error = "cannot make the directory " + shown(path) + ": " + ec.message();
    return false;
  }
  return true;
}

// One file to publish: its list number, the name it gets on the server, the path it is read from,
// and the size and hash taken during the checks.
struct Published {
  int32_t number;
  std::string name;
  fs::path source;
  FileDigest digest;
};

}  // namespace

ExitStatus runPublish(const CommandLine& line) {
  const std::vector<std::string>& operands = line.operands();
  const fs::path serverDir = operands[0];
  if (line.has("allow") && line.has("deny")) {
    return FailureReport::usage("--allow and --deny exclude each other", "publish");
  }
  std::string error;

  // Everything is checked and hashed before anything is written, so a
  // refused publication leaves the server as it was.
  std::optional<minisign::SecretKey> secretKey;
  // The key is read and parsed before any hashing, so a bad key stops the run at once.
  if (auto keyPath = line.value("sign")) {
    std::optional<std::string> keyText;
    if (!readSmallFile(*keyPath, &keyText, &error)) return FailureReport::fail(error);
    if (!keyText) return FailureReport::fail("no secret key file " + FailureReport::printable(*keyPath));
    secretKey = minisign::ParseSecretKey(*keyText, &error);
    if (!secretKey) return FailureReport::fail(FailureReport::printable(*keyPath) + ": " + error);
  }

  const ServiceConfig config = SelectServiceConfig(kCompiledServiceType, kCompiledRegion);
  const fs::path webDir = below(serverDir, config.webDir);
  const fs::path ftpDir = below(serverDir, config.ftpDir);
  const fs::path noticeDir = serverDir / "gamenotice";
  const fs::path listPath = webDir / config.patchListFile;
  const fs::path allowPath = webDir / config.allowFile;
  const fs::path manifestPath = webDir / PatchManifest::kFileName;
  const fs::path signaturePath = webDir / PatchManifest::kSignatureFileName;

  std::optional<std::string> oldList;
  if (!readSmallFile(listPath, &oldList, &error)) return FailureReport::fail(error);
  PatchList list;
  // The raw text is kept as well as the parsed list, so the new entries are appended to the old
  // text unchanged.
  if (oldList) (void)list.Load(listPath.string());
  std::set<std::string> listedNames;
  // Holds the names already listed plus each name accepted below, so the same name given twice
  // among the operands is refused too.
  for (const PatchListEntry& entry : list.entries()) listedNames.insert(entry.fileName);

  std::vector<Published> published;
  // Numbering continues after the largest number in the list. Example: a list using 1 to 7 gives
  // the first new file 8, and an empty list starts at 1.
  int64_t next = std::max<int64_t>(list.maxNumber(), 0) + 1;
  for (size_t i = 1; i < operands.size(); ++i) {
    const fs::path source = operands[i];
    const std::string name = source.filename().string();
    std::string why;
    if (!publishableName(name, &why)) {
      return FailureReport::fail("cannot publish " + shown(source) + ": " + why);
    }
    // A published number stays bound to its content: a name already in the
    // list cannot get new bytes under the same name.
    if (listedNames.count(name) != 0) {
      return FailureReport::fail("the patch list already names " + FailureReport::printable(name) +
                                 "; publish new content under a new name");
    }
    // Hashed now, during the checks; the same digest goes into the manifest and the JSON report
    // without reading the file again.
    std::optional<FileDigest> digest = DigestFile(source.string());
    if (!digest) return FailureReport::fail("cannot read " + shown(source) + " (a regular file)");
    if (digest->size > UINT32_MAX) {
      return FailureReport::fail(shown(source) + " is 4 GiB or larger; patch sizes are 32-bit");
    }
    // next is 64-bit, so this check catches numbers past INT32_MAX before the cast to int32_t.
    if (next > INT32_MAX) return FailureReport::fail("the patch list has no number left");
    listedNames.insert(name);
    published.push_back({static_cast<int32_t>(next++), name, source, *digest});
  }

  std::string newList = oldList.value_or("");
  // A missing final newline is added so the first new entry starts its own line. Example: "3
  // a.pgz" becomes "3 a.pgz\n4 b.pgz\n".
  if (!newList.empty() && newList.back() != '\n') newList += '\n';
  for (const Published& file : published) newList += std::to_string(file.number) + " " + file.name + "\n";

  // The manifest: every entry of the new list, the files already on the
  // server hashed where they lie.
  std::optional<std::string> oldManifest;
  if (!readSmallFile(manifestPath, &oldManifest, &error)) return FailureReport::fail(error);
  PatchManifest manifest;
  if (oldManifest) {
    std::optional<PatchManifest> previous = PatchManifest::Parse(*oldManifest, &error);
    if (!previous) {
      return FailureReport::fail(shown(manifestPath) + " cannot be read (" + error +
                                 "); its serial must only grow, so fix it rather than remove it");
    }
    // The serial must grow by one on each publication. Example: a previous serial of 41 gives 42,
    // and with no manifest the serial is 1. A serial already at UINT64_MAX stops the run.
    if (previous->serial == UINT64_MAX) return FailureReport::fail("the manifest serial cannot grow");
    manifest.serial = previous->serial + 1;
  } else {
    manifest.serial = 1;
  }
  // The manifest records the exact bytes of the new list by size and SHA-256.
  manifest.listSize = newList.size();
  manifest.listSha256 = Sha256Of(reinterpret_cast<const uint8_t*>(newList.data()), newList.size());
  for (const PatchListEntry& entry : list.entries()) {
    // Files already listed are hashed again where they lie on the server, not copied from the old
    // manifest, and one that is missing refuses the run.
    std::optional<FileDigest> digest = DigestFile((ftpDir / entry.fileName).string());
    if (!digest) {
      return FailureReport::fail("the patch list names " + FailureReport::printable(entry.fileName) + " but " +
                                 shown(ftpDir) + " holds no such file");
    }
    manifest.files.push_back({entry.number, entry.fileName, digest->size, digest->sha256});
  }
  for (const Published& file : published) {
    manifest.files.push_back({file.number, file.name, file.digest.size, file.digest.sha256});
  }
  const std::string manifestText = manifest.Format();

  // The writes: patch files first, the list and the manifest last, so a
  // client never finds a list entry whose file is not there yet.
  if (!makeDirectory(webDir, &error) || !makeDirectory(ftpDir, &error) || !makeDirectory(noticeDir, &error)) {
    return FailureReport::fail(error);
  }
  for (const Published& file : published) {
    // Patch files are copied first, so any list entry a client reads already has its file in
    // place.
    if (!copyInto(file.source, ftpDir / file.name, &error)) return FailureReport::fail(error);
  }
  std::error_code ec;
  // The allow file is written when --allow or --deny is given, or when none exists yet, which then
  // gets "allow"; otherwise the existing file is kept.
  if (line.has("allow") || line.has("deny") || !fs::exists(allowPath, ec)) {
    if (!writeWhole(allowPath, line.has("deny") ? "deny\n" : "allow\n", &error)) {
      return FailureReport::fail(error);
    }
  }
  for (const std::string& page : {config.noticePage, config.closedPage}) {
    // A placeholder is written only where no page exists, so a notice already published is never
    // overwritten.
    if (!fs::exists(noticeDir / page, ec) && !writeWhole(noticeDir / page, kPlaceholderPage, &error)) {
      return FailureReport::fail(error);
    }
  }
  if (!writeWhole(listPath, newList, &error) || !writeWhole(manifestPath, manifestText, &error)) {
    return FailureReport::fail(error);
  }
  if (secretKey) {
    // The trusted comment carries the time, the manifest's file name and its serial. Minisign
    // signs the trusted comment as well, so the serial is tied to this signature.
    std::string trusted = "timestamp:" + std::to_string(static_cast<long long>(std::time(nullptr))) +
                          "\tfile:" + PatchManifest::kFileName + "\tserial:" + std::to_string(manifest.serial) +
                          "\thashed";
    std::string signature = minisign::Sign(*secretKey, reinterpret_cast<const uint8_t*>(manifestText.data()),
                                           manifestText.size(), "signature from dpk publish", trusted);
    // An empty signature means signing failed; a failed write instead leaves its own reason in
    // error.
    if (signature.empty() || !writeWhole(signaturePath, signature, &error)) {
      return FailureReport::fail(error.empty() ? "cannot sign the manifest" : error);
    }
  } else {
    // The old signature no longer matches; without it clients say plainly
    // that the signature is missing until the publisher signs.
    fs::remove(signaturePath, ec);
    std::fprintf(stderr, "dpk: the manifest is not signed yet: minisign -S -s KEY -m %s\n",
                 shown(manifestPath).c_str());
  }

  if (line.has("json")) {
    nlohmann::ordered_json doc;
    // ordered_json keeps keys in insertion order, so the report lists "published", "serial" and
    // "signed" as written here.
    nlohmann::ordered_json& files = doc["published"] = nlohmann::ordered_json::array();
    for (const Published& file : published) {
      nlohmann::ordered_json row;
      row["number"] = file.number;
      row["name"] = file.name;
      row["size"] = file.digest.size;
      // The hash is written as hex text, since a JSON document cannot hold raw bytes.
      row["sha256"] = HexOf(file.digest.sha256);
      files.push_back(std::move(row));
    }
    doc["serial"] = manifest.serial;
    doc["signed"] = secretKey.has_value();
    std::printf("%s\n", doc.dump().c_str());
  } else {
    for (const Published& file : published) {
      // Names are passed through FailureReport::printable before printing; the list itself holds
      // the raw bytes.
      std::printf("published %" PRId32 " %s\n", file.number, FailureReport::printable(file.name).c_str());
    }
    std::printf("manifest serial %" PRIu64 "%s: %s\n", manifest.serial, secretKey ? ", signed" : "",
                shown(manifestPath).c_str());
  }
  return ExitStatus::kSuccess;
}
