// Arbitrary bytes as the FTP server's answer to LIST, parsed by the real
// network client and turned into the remote listing by the transport. Every
// name that comes out must be found again by the exact lookup, names are
// unique, and no name that the transport would refuse as a local file name
// can slip through to a local write.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/FuzzSupport.h"
#include "fuzz/TransportHarness.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartTransportFuzzing();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TransportHarness harness(LoopbackResponder::Kind::kFtp, "ftp");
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
  FUZZ_CHECK(CountEntries(harness.dir) == 0);
  return 0;
}
