#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/MessageId.h"

class PatchTransport;
struct ServiceConfig;

// The client's side of the signed patch manifest. Built with a publisher key,
// every pass fetches the manifest and its minisign signature from the web
// folder, checks the signature against the key, the fetched patch list
// against the manifest, and the manifest's serial against the last one
// accepted on this machine (a lower serial is a rollback); afterwards every
// patch file must match its manifest line before it is used. Without a key
// nothing is fetched and every check passes.
//
// A failed check is described by a message (its "%s" takes the file's name,
// MessageId::kManifest...) and that name; the session shows both, with the
// caption MessageId::kManifestCaption, and stops the pass.
class ManifestCheck {
 public:
  struct Failure {
    MessageId message = MessageId::kManifestBadSignature;
    std::string file;
  };

  // `publisherKey`: the second line of a minisign .pub file, or empty for
  // none. `serialFile`: where the last accepted serial is kept.
  ManifestCheck(std::string publisherKey, std::string serialFile);
  ~ManifestCheck();
  ManifestCheck(const ManifestCheck&) = delete;
  ManifestCheck& operator=(const ManifestCheck&) = delete;

  bool enabled() const { return !publisherKey_.empty(); }

  // After the patch list was fetched: fetches the manifest and its signature
  // over `transport`, verifies them and the local patch list, and records the
  // serial. Nothing is fetched when disabled.
  std::optional<Failure> Establish(PatchTransport& transport, const ServiceConfig& config);

  // A file the pass is about to obtain: named by the manifest, and listed by
  // the FTP server with the manifest's size.
  std::optional<Failure> CheckPlanned(const std::string& name, uint64_t listedSize) const;

  // Bytes in memory, or a local file, against the file's manifest line.
  std::optional<Failure> CheckBytes(const std::string& name, const uint8_t* data, size_t size) const;
  std::optional<Failure> CheckFile(const std::string& name) const;

 private:
  struct State;
  std::string publisherKey_;
  std::string serialFile_;
  std::unique_ptr<State> state_;
};

// The key compiled into this build (PATCH_PUBLISHER_KEY), or empty.
const char* CompiledPublisherKey();
