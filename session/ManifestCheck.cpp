/*
 * Verifies the signed patch manifest and then checks patch files against it. Establish fetches the
 * manifest and its signature, reads both back from disk with size limits, verifies the signature,
 * parses the manifest, compares the local patch list's size and SHA-256, and enforces a serial
 * that never goes down. Only when every step passes does it store the parsed manifest in state_.
 * CheckPlanned, CheckBytes and CheckFile then look names up in that manifest. All of them pass at
 * once when no publisher key is set.
 */
#include "session/ManifestCheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <vector>

#include "manifest/Digest.h"
#include "manifest/Minisign.h"
#include "manifest/PatchManifest.h"
#include "platform/AtomicFile.h"
#include "platform/UniqueFd.h"
#include "session/ServiceConfig.h"
#include "transport/PatchTransport.h"

namespace {

// Caps on the bytes accepted from disk, so an oversized or hostile file is refused instead of
// being read whole.
constexpr size_t kMaxSignatureBytes = 64 * 1024;
constexpr size_t kMaxSerialBytes = 32;

// Separates an absent file (ENOENT) from any other failure, so an absent serial file can mean "no
// serial yet".
enum class ReadResult { kRead, kMissing, kFailed };

// Reads a whole regular file of at most `limit` bytes.
ReadResult ReadSmallFile(const std::string& path, size_t limit, std::string* out) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return errno == ENOENT ? ReadResult::kMissing : ReadResult::kFailed;
  struct stat st {};
  // A non-regular file, or one over the limit at open time, is refused before any byte is read.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > limit) {
    return ReadResult::kFailed;
  }
  out->clear();
  char piece[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), piece, sizeof piece);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ReadResult::kFailed;
    if (n == 0) break;
    // Checked again while reading, because the file may grow after fstat.
    if (out->size() + static_cast<size_t>(n) > limit) return ReadResult::kFailed;
    out->append(piece, static_cast<size_t>(n));
  }
  return ReadResult::kRead;
}

// The last accepted serial: 0 when none was recorded, nullopt when the file
// exists but cannot be read as one.
std::optional<uint64_t> ReadSerial(const std::string& path) {
  std::string text;
  ReadResult result = ReadSmallFile(path, kMaxSerialBytes, &text);
  if (result == ReadResult::kMissing) return 0;
  // A serial file must be decimal digits followed by one newline, e.g. "42\n"; any other content
  // counts as unreadable, not as 0.
  if (result == ReadResult::kFailed || text.empty() || text.back() != '\n') return std::nullopt;
  text.pop_back();
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A lone "\n" leaves empty text, which from_chars rejects; the empty() check makes that
  // rejection explicit.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

// Holds the accepted manifest; it exists only after a successful Establish.
struct ManifestCheck::State {
  PatchManifest manifest;
};

ManifestCheck::ManifestCheck(std::string publisherKey, std::string serialFile)
    : publisherKey_(std::move(publisherKey)), serialFile_(std::move(serialFile)) {}

ManifestCheck::~ManifestCheck() = default;

std::optional<ManifestCheck::Failure> ManifestCheck::Establish(PatchTransport& transport, const ServiceConfig& config) {
  if (!enabled()) return std::nullopt;
  // Cleared first, so a failed Establish leaves no manifest and every later check reports
  // kManifestMissingFile.
  state_.reset();
  const std::string manifestName = PatchManifest::kFileName;
  const std::string signatureName = PatchManifest::kSignatureFileName;
  std::string error;
  std::optional<minisign::PublicKey> key = minisign::ParsePublicKey(publisherKey_, &error);
  // A key that cannot be parsed is reported as a bad signature against the signature file.
  if (!key) return Failure{MessageId::kManifestBadSignature, signatureName};

  // Only a complete, successful fetch counts: a copy left from an earlier
  // pass, or an error page, must not stand in for the server's manifest.
  if (!transport.HttpFetch(config.webHost.c_str(), config.webDir.c_str(), manifestName.c_str())) {
    return Failure{MessageId::kManifestNotFetched, manifestName};
  }
  if (!transport.HttpFetch(config.webHost.c_str(), config.webDir.c_str(), signatureName.c_str())) {
    return Failure{MessageId::kManifestNotFetched, signatureName};
  }
  std::string manifestText;
  // The fetched copies are read back under the same names as fetched, relative to the working
  // directory.
  if (ReadSmallFile(manifestName, PatchManifest::kMaxBytes, &manifestText) != ReadResult::kRead) {
    return Failure{MessageId::kManifestNotFetched, manifestName};
  }
  std::string signatureText;
  if (ReadSmallFile(signatureName, kMaxSignatureBytes, &signatureText) != ReadResult::kRead) {
    return Failure{MessageId::kManifestNotFetched, signatureName};
  }

  minisign::Verification verification =
      minisign::Verify(*key, reinterpret_cast<const uint8_t*>(manifestText.data()), manifestText.size(), signatureText);
  // A signature made by another key gets its own message, apart from a signature that does not
  // verify.
  if (verification.verdict == minisign::Verdict::kOtherKey) {
    return Failure{MessageId::kManifestOtherKey, manifestName};
  }
  if (verification.verdict != minisign::Verdict::kGood) {
    return Failure{MessageId::kManifestBadSignature, manifestName};
  }

  std::optional<PatchManifest> manifest = PatchManifest::Parse(manifestText, &error);
  if (!manifest) return Failure{MessageId::kManifestMalformed, manifestName};

  std::optional<FileDigest> list = DigestFile(config.patchListFile);
  // The patch list on disk must match the manifest in both size and SHA-256.
  if (!list || list->size != manifest->listSize || list->sha256 != manifest->listSha256) {
    return Failure{MessageId::kManifestListMismatch, config.patchListFile};
  }

  std::optional<uint64_t> accepted = ReadSerial(serialFile_);
  if (!accepted) return Failure{MessageId::kManifestSerialFile, serialFile_};
  // Example: with 7 accepted, serial 5 is a rollback, 7 is accepted with no write, and 9 is
  // recorded as "9\n" before it is accepted.
  if (manifest->serial < *accepted) return Failure{MessageId::kManifestRollback, manifestName};
  if (manifest->serial > *accepted) {
    std::string text = std::to_string(manifest->serial) + "\n";
    if (!WriteFileAtomically(serialFile_, reinterpret_cast<const uint8_t*>(text.data()), text.size())) {
      return Failure{MessageId::kManifestSerialFile, serialFile_};
    }
  }
  // Set only after every check has passed.
  state_ = std::make_unique<State>();
  state_->manifest = std::move(*manifest);
  return std::nullopt;
}

std::optional<ManifestCheck::Failure> ManifestCheck::CheckPlanned(const std::string& name, uint64_t listedSize) const {
  if (!enabled()) return std::nullopt;
  const ManifestFile* line = state_ ? state_->manifest.Find(name) : nullptr;
  if (line == nullptr) return Failure{MessageId::kManifestMissingFile, name};
  // Only the size is compared here; the content is checked once the bytes are at hand.
  if (line->size != listedSize) return Failure{MessageId::kManifestFileMismatch, name};
  return std::nullopt;
}

std::optional<ManifestCheck::Failure> ManifestCheck::CheckBytes(const std::string& name, const uint8_t* data,
                                                                size_t size) const {
  if (!enabled()) return std::nullopt;
  const ManifestFile* line = state_ ? state_->manifest.Find(name) : nullptr;
  if (line == nullptr) return Failure{MessageId::kManifestMissingFile, name};
  // A size mismatch short-circuits the check, so no hash is computed.
  if (line->size != size || Sha256Of(data, size) != line->sha256) {
    return Failure{MessageId::kManifestFileMismatch, name};
  }
  return std::nullopt;
}

std::optional<ManifestCheck::Failure> ManifestCheck::CheckFile(const std::string& name) const {
  if (!enabled()) return std::nullopt;
  const ManifestFile* line = state_ ? state_->manifest.Find(name) : nullptr;
  if (line == nullptr) return Failure{MessageId::kManifestMissingFile, name};
  // Hashes the file on disk under `name`; a file that cannot be read counts as a mismatch.
  std::optional<FileDigest> digest = DigestFile(name);
  if (!digest || digest->size != line->size || digest->sha256 != line->sha256) {
    return Failure{MessageId::kManifestFileMismatch, name};
  }
  return std::nullopt;
}
