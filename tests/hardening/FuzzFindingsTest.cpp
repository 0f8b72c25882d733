// Inputs the fuzzers found faults with, kept in the fuzz corpus; each is
// checked here as well so the ordinary (and the sanitizer) test run holds
// the fix.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "archive/MemoryArchiveFile.h"
#include "archive/WritableArchive.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/LoopbackResponder.h"
#include "tests/hardening/HardeningFixtures.h"
#include "transport/CurlNetworkClient.h"
#include "transport/PatchTransport.h"

namespace {

Bytes CorpusFile(const std::string& target, const std::string& name) {
  return Sandbox::readFile(std::filesystem::path(PATCH_FUZZ_CORPUS_DIR) / target / name);
}

// A version-1 table record whose name field is empty: the reader looked for
// the name's end in an empty buffer (memchr on a null pointer). The record
// must be refused as a name without an end.
TEST(FuzzFindings, EmptyNameFieldIsRefused) {
  for (const char* target : {"fuzz_archive_open", "fuzz_archive_merge"}) {
    Bytes image = CorpusFile(target, "regress-empty-name-field");
    ASSERT_FALSE(image.empty());
    MemoryArchiveFile archive;
    ASSERT_TRUE(archive.source().append(image.data(), image.size()));
    EXPECT_FALSE(archive.open());
    EXPECT_TRUE(archive.entries().empty());
  }
}

// Fetches "patch2.txt" over a loopback server that sends `answer`, with a
// previous local copy in place; `earlier`, when given, is fetched first with
// the same transport. Gives the result and the local file after.
std::pair<bool, std::string> FetchOverPreviousCopy(const std::string& answer, const std::string& earlier = {}) {
  // The responder's thread serves for the life of the process.
  static LoopbackResponder* const server = new LoopbackResponder(LoopbackResponder::Kind::kHttp);
  const std::string host = "127.0.0.1:" + std::to_string(server->port());
  Sandbox dir;
  Sandbox::writeFile(dir / "patch2.txt", std::string("previous copy"));
  ScopedChdir inDir(dir.path());
  CurlNetworkClient network(CurlTimeouts{5, 5});
  SilentReporter reporter;
  std::vector<std::unique_ptr<MemoryArchiveFile>> patches;
  WritableArchive archive;
  PatchTransport transport(network, reporter, patches, archive);
  if (!transport.OpenSession()) return {false, "no session"};
  if (!earlier.empty()) {
    server->SetAnswer(earlier);
    if (!transport.HttpFetch(host.c_str(), "/patch", "other.txt")) return {false, "earlier fetch failed"};
  }
  server->SetAnswer(answer);
  bool ok = transport.HttpFetch(host.c_str(), "/patch", "patch2.txt");
  Bytes local = Sandbox::readFile(dir / "patch2.txt");
  return {ok, std::string(local.begin(), local.end())};
}

// Answers that carry no Content-Length header must not replace the local
// copy. libcurl reports a known length of 0 for bodiless statuses (204, 304)
// even without the header, so the previous copy was replaced by an empty
// file.
TEST(FuzzFindings, BodilessAnswerWithoutLengthKeepsThePreviousCopy) {
  Bytes found = CorpusFile("fuzz_http_fetch", "regress-304-without-length");
  ASSERT_FALSE(found.empty());
  const struct {
    const char* name;
    std::string answer;
    bool stored;
    const char* local;
  } cases[] = {
      {"fuzzer's 304", std::string(found.begin(), found.end()), false, "previous copy"},
      {"204", "HTTP/1.1 204 No Content\r\n\r\n", false, "previous copy"},
      {"304", "HTTP/1.1 304 Not Modified\r\nETag: \"x\"\r\n\r\n", false, "previous copy"},
      // An empty answer that does carry the header is stored, as empty.
      {"200 with length 0", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true, ""},
  };
  for (const auto& [name, answer, stored, local] : cases) {
    SCOPED_TRACE(name);
    auto [ok, after] = FetchOverPreviousCopy(answer);
    EXPECT_EQ(ok, stored);
    EXPECT_EQ(after, local);
  }
}

// An answer whose first header line is a continuation line, after an
// earlier answer on the same client: libcurl read the earlier answer's freed
// last header to fold this line into (caught by ASan). It is refused now.
TEST(FuzzFindings, FoldedFirstHeaderAfterAnEarlierAnswerIsRefused) {
  Bytes found = CorpusFile("fuzz_http_fetch", "regress-folded-first-header");
  ASSERT_FALSE(found.empty());
  auto [ok, after] = FetchOverPreviousCopy(std::string(found.begin(), found.end()),
                                           "HTTP/1.1 200 OK\r\nServer: x\r\nContent-Length: 2\r\n\r\nok");
  EXPECT_FALSE(ok);
  EXPECT_EQ(after, "previous copy");
}

}  // namespace
