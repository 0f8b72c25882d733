// Arbitrary bytes as the whole answer of the web patch host (status line,
// headers, body), fetched with the real network client and stored by the
// transport's HttpFetch. Whatever the server says, the local copy is either
// left alone or replaced whole, no temporary file stays behind, and an answer
// without any Content-Length never replaces the local copy.

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "fuzz/TransportHarness.h"

namespace {

bool ContainsFolded(const std::string& haystack, const std::string& needle) {
  auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                        [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
  return it != haystack.end();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartTransportFuzzing();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TransportHarness harness(LoopbackResponder::Kind::kHttp, "web");
  std::string answer(reinterpret_cast<const char*>(data), size);
  // Redirects are libcurl's business and would only slow the search down.
  if (ContainsFolded(answer, "location")) return 0;

  const uint8_t old[] = "previous copy";
  const auto target = harness.dir / "patch2.txt";
  FUZZ_CHECK(WriteWhole(target, old, sizeof old - 1));
  const TreeSnapshot before = SnapshotTree(harness.dir);

  harness.server.SetAnswer(answer);
  bool ok;
  {
    ScopedCwd inDir(harness.dir);
    ok = harness.transport.HttpFetch(harness.host.c_str(), "/patch", "patch2.txt");
  }

  FUZZ_CHECK(CountEntries(harness.dir) == 1);
  FUZZ_CHECK(std::filesystem::exists(target));
  if (!ContainsFolded(answer, "content-length")) {
    FUZZ_CHECK(!ok);
    FUZZ_CHECK(SnapshotTree(harness.dir) == before);
  }
  return 0;
}
