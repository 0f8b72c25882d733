#include "session/ManifestCheck.h"

// A build without manifest support (no libsodium). The configuration refuses
// a publisher key in such a build; should one reach it all the same, every
// pass stops rather than run unchecked.

struct ManifestCheck::State {};

ManifestCheck::ManifestCheck(std::string publisherKey, std::string serialFile)
    : publisherKey_(std::move(publisherKey)), serialFile_(std::move(serialFile)) {}

ManifestCheck::~ManifestCheck() = default;

std::optional<ManifestCheck::Failure> ManifestCheck::Establish(PatchTransport&, const ServiceConfig&) {
  if (!enabled()) return std::nullopt;
  return Failure{MessageId::kManifestBadSignature, "patch_manifest.txt"};
}

std::optional<ManifestCheck::Failure> ManifestCheck::CheckPlanned(const std::string&, uint64_t) const {
  return std::nullopt;
}

std::optional<ManifestCheck::Failure> ManifestCheck::CheckBytes(const std::string&, const uint8_t*, size_t) const {
  return std::nullopt;
}

std::optional<ManifestCheck::Failure> ManifestCheck::CheckFile(const std::string&) const { return std::nullopt; }
