// Arbitrary bytes as the FTP server's answer to LIST, parsed by the real
// network client and turned into the remote listing by the transport. Every
// name that comes out must be found again by the exact lookup, names are
// unique, and no name that the transport would refuse as a local file name
// can slip through to a local write.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "archive/MemoryArchiveFile.h"
#include "archive/WritableArchive.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/LoopbackResponder.h"
#include "transport/CurlNetworkClient.h"
#include "transport/PatchTransport.h"

namespace {

struct Harness {
  LoopbackResponder server{LoopbackResponder::Kind::kFtp};
  CurlNetworkClient network{CurlTimeouts{2, 2}};
  SilentReporter reporter;
  std::vector<std::unique_ptr<MemoryArchiveFile>> patches;
  WritableArchive archive;
  PatchTransport transport{network, reporter, patches, archive};
  std::filesystem::path dir = FuzzScratch() / "ftp";
  std::string host = "127.0.0.1:" + std::to_string(server.port());

  Harness() {
    std::filesystem::create_directories(dir);
    if (!transport.OpenSession()) std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  PinNetworkToLoopback();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness harness;
  harness.server.SetAnswer(std::string(reinterpret_cast<const char*>(data), size));
  if (!harness.network.IsFtpConnected() && !harness.transport.ConnectFtp(harness.host.c_str())) return 0;

  harness.transport.ListDirectory();
  const RemoteListing& listing = harness.transport.listing();
  for (const auto& [name, bytes] : listing) {
    FUZZ_CHECK(harness.transport.IsListed(name.c_str()) == (std::strlen(name.c_str()) == name.size()));
  }
  // Names that would leave the game directory are refused before any
  // transfer starts.
  ScopedCwd inDir(harness.dir);
  for (const char* hostile : {"..", "../x", "a/b", "a\\b", "/etc/passwd", ""}) {
    FUZZ_CHECK(!harness.transport.DownloadToFile(hostile));
  }
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(harness.dir)) {
    (void)entry;
    ++files;
  }
  FUZZ_CHECK(files == 0);
  return 0;
}
