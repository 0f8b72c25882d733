#pragma once

// Fixtures of the hardening tests: what an archive file holds (every entry
// inflated), a patch pass against a scripted network in a sandbox that
// stands for the game directory, and running code in a forked child.

#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/ArchiveBuilder.h"
#include "archive/ArchiveFile.h"
#include "archive/FileArchiveSource.h"
#include "session/PatchSession.h"
#include "tests/support/RecordingLink.h"
#include "tests/support/Sandbox.h"
#include "tests/support/FakeNetworkClient.h"

using Bytes = std::vector<uint8_t>;
// Name (as the key holds it) to inflated content.
using ArchiveContents = std::map<std::string, std::string>;

// Content that deflate cannot shrink, so an entry needs many bytes on disk.
inline std::string Noise(size_t length, uint32_t seed) {
  std::string s(length, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

inline Bytes ArchiveImage(const std::vector<std::pair<std::string, std::string>>& files,
                          uint32_t firstOffset = 0) {
  ArchiveBuilder builder;
  uint32_t offset = firstOffset;
  for (const auto& [name, content] : files) {
    ArchiveBuilder::Entry entry = ArchiveBuilder::deflated(name, content);
    if (firstOffset != 0) {
      entry.dataOffset = offset;
      offset += static_cast<uint32_t>(entry.packed.size());
    }
    builder.add(std::move(entry));
  }
  Bytes image;
  if (!builder.build(image)) return {};
  return image;
}

// Every entry of the archive file inflated to exactly its real size; nothing
// when the file does not open or an entry does not read or inflate whole.
inline std::optional<ArchiveContents> ReadArchive(const std::filesystem::path& path) {
  FileArchiveSource source;
  if (!source.openForRead(path.string())) return std::nullopt;
  ArchiveFile archive;
  if (!archive.open(&source)) return std::nullopt;
  ArchiveContents contents;
  Bytes packed;
  for (const ArchiveEntry& listed : archive.entries()) {
    ArchiveEntry entry = listed;
    if (!archive.readEntry(entry, packed)) return std::nullopt;
    std::string real(entry.realSize, '\0');
    uLongf length = entry.realSize;
    int rc = uncompress(reinterpret_cast<Bytef*>(real.data()), &length, packed.data(), packed.size());
    if (rc != Z_OK || length != entry.realSize) return std::nullopt;
    contents[std::string(listed.key.view())] = std::move(real);
  }
  return contents;
}

// Runs `body` in a forked child and returns its wait status. The child never
// returns into the test framework: it ends with _exit(body()).
inline int RunInChild(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return status;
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
    auto fake = std::make_unique<FakeNetworkClient>();
    net = fake.get();
    PatchSession::Setup setup;
    setup.serviceType = 1;
    setup.region = 0;
    setup.hosts = HostOverrides{"web.test", "ftp.test", "site.test"};
    setup.network = std::move(fake);
    setup.fileIo = io;
    session = std::make_unique<PatchSession>(std::move(setup));
    link = RecordingLink();
    session->SetLink(&link);
    Page("patch_allow.txt", "allow");
  }

  void Page(const std::string& file, const std::string& text) { net->AddHttpPage(kWebDir + file, text); }

  std::optional<uint32_t> StoredLevel() const {
    auto path = game_ / "dpatch.inf";
    if (!std::filesystem::exists(path)) return std::nullopt;
    Bytes b = Sandbox::readFile(path);
    if (b.size() != 4) return 0xFFFFFFFF;
    return b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24;
  }

  std::string Box31() { return "box: Error | " + std::string(session->MessageText(MessageId::kWriteFailed)); }

  FakeNetworkClient* net = nullptr;
  RecordingLink link;
  std::unique_ptr<PatchSession> session;

 private:
  std::filesystem::path game_;
};
