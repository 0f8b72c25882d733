#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "session/PatchSession.h"
#include "tests/support/FakeNetworkClient.h"
#include "tests/support/RecordingLink.h"
#include "tests/support/TestData.h"

// The set-up of a pass for service type 1, region 0 (archive "ddata.dpk",
// level in "dpatch.inf") against a fresh scripted network; `net` is left
// pointing at that network, which the returned set-up owns.
inline PatchSession::Setup ScriptedPassSetup(FakeNetworkClient*& net) {
  auto fake = std::make_unique<FakeNetworkClient>();
  net = fake.get();
  PatchSession::Setup setup;
  setup.serviceType = 1;
  setup.region = 0;
  setup.hosts = HostOverrides{"web.test", "ftp.test", "site.test"};
  setup.network = std::move(fake);
  // A scripted network answers at once; nothing is gained by waiting.
  setup.retryPause = std::chrono::milliseconds(1);
  return setup;
}

// One patch pass (service type 1, region 0: archive "ddata.dpk", level in
// "dpatch.inf") against a scripted network, run in the sandbox.
class PassRig {
 public:
  static constexpr const char* kWebDir = "http://web.test/dunpatch2/";
  static constexpr const char* kArchive = "ddata.dpk";

  // `game` is the game directory, where the pass runs.
  explicit PassRig(std::filesystem::path game) : game_(std::move(game)) {}

  // A fresh session and network; `script` fills the network before the pass.
  // `io`, when given, carries the main archive's file calls.
  void Fresh(FileIo* io = nullptr) {
    PatchSession::Setup setup = ScriptedPassSetup(net);
    setup.fileIo = io;
    session = std::make_unique<PatchSession>(std::move(setup));
    link = RecordingLink();
    session->SetLink(&link);
    Page("patch_allow.txt", "allow");
  }

  void Page(const std::string& file, const std::string& text) { net->AddHttpPage(kWebDir + file, text); }

  std::optional<uint32_t> StoredLevel() const { return ::StoredLevel(game_ / "dpatch.inf"); }

  std::string Box31() { return "box: Error | " + std::string(session->MessageText(MessageId::kWriteFailed)); }

  FakeNetworkClient* net = nullptr;
  RecordingLink link;
  std::unique_ptr<PatchSession> session;

 private:
  std::filesystem::path game_;
};
