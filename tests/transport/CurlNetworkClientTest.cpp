// The system's network client (libcurl, or WinINet on Windows) against real
// FTP and HTTP servers on 127.0.0.1.

#include "transport/SystemNetworkClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "archive/MemoryArchiveSource.h"
#include "platform/FailureNote.h"
#include "tests/support/LoopbackServers.h"
#include "tests/support/Sandbox.h"

namespace {

// Deterministic test bytes: byte i is (131*i + i/251) mod 256, so i=1 gives 131, i=2 gives 6, and
// i=251 gives 114 where 131*i alone would give 113; bytes delivered at a wrong offset therefore
// fail to match.
std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 131 + i / 251) & 0xFF);
  return bytes;
}

// Short timeouts, so a stalled server ends a test in seconds.
constexpr NetworkTimeouts kTestTimeouts{5, 2};

// Collects every delivered byte and the size of each piece. The sink it hands out points back at
// this object, so the Received must outlive the transfer, and the sink always returns true so the
// transfer runs to its end.
struct Received {
  std::vector<uint8_t> bytes;
  std::vector<size_t> pieces;
  NetworkClient::PieceSink Sink() {
    return [this](const uint8_t* data, size_t size) {
      bytes.insert(bytes.end(), data, data + size);
      pieces.push_back(size);
      return true;
    };
  }
};

// Serves the fixture's sandbox over a loopback FTP server. Serve must run before Connect, which
// reads the server's host and port, and each Serve starts the new server before the previous one
// is released.
class CurlFtpTest : public ::testing::Test {
 protected:
  void Serve(const std::vector<std::string>& args = {}) {
    server_ = StartFtpServer(root_.path(), args);
    ASSERT_NE(server_, nullptr);
    ASSERT_TRUE(net_.OpenSession());
  }
  bool Connect() { return net_.ConnectFtp(server_->hostPort()); }
  // Keyed by name, so for duplicate names only the last size survives; tests that need server
  // order or duplicates read the entries directly.
  std::map<std::string, uint64_t> List() {
    std::vector<FtpListEntry> entries;
    EXPECT_TRUE(net_.ListDirectory(entries));
    std::map<std::string, uint64_t> result;
    for (const auto& e : entries) result[e.name] = e.size;
    return result;
  }

  Sandbox root_;
  std::unique_ptr<LoopbackServer> server_;
  SystemNetworkClient net_{kTestTimeouts};
};

TEST_F(CurlFtpTest, ConnectLogsInAnonymously) {
  Serve();
  // An open session alone is not an FTP connection; the connected state follows ConnectFtp and
  // DisconnectFtp.
  EXPECT_FALSE(net_.IsFtpConnected());
  ASSERT_TRUE(Connect());
  EXPECT_TRUE(net_.IsFtpConnected());
  net_.DisconnectFtp();
  EXPECT_FALSE(net_.IsFtpConnected());
}

TEST_F(CurlFtpTest, RefusedLoginFailsTheConnect) {
  Serve({"--refuse-login"});
  EXPECT_FALSE(Connect());
  // A refused login leaves no connection behind, so the listing that follows fails too.
  EXPECT_EQ(LastFailure(), "login refused");
  EXPECT_FALSE(net_.IsFtpConnected());
  std::vector<FtpListEntry> entries;
  EXPECT_FALSE(net_.ListDirectory(entries));
}

TEST_F(CurlFtpTest, ClosedPortAndBadHostsFail) {
  ASSERT_TRUE(net_.OpenSession());
  // No server is started here: the port comes from ClosedLoopbackPort, and the session is opened
  // by hand because Serve is not called.
  EXPECT_FALSE(net_.ConnectFtp("127.0.0.1:" + std::to_string(ClosedLoopbackPort())));
  EXPECT_EQ(LastFailure(), "connection refused");
  // Empty, user-prefixed, path-bearing and space-containing hosts are each refused with the same
  // reason.
  for (const char* host : {"", "user@127.0.0.1", "127.0.0.1/x", "a b"}) {
    EXPECT_FALSE(net_.ConnectFtp(host)) << host;
    EXPECT_EQ(LastFailure(), "unusable host name") << host;
  }
  EXPECT_FALSE(net_.IsFtpConnected());
}

TEST_F(CurlFtpTest, ConnectNeedsASession) {
  Serve();
  // The server is up, so the failure can come only from the closed session.
  net_.CloseSession();
  EXPECT_FALSE(Connect());
  EXPECT_EQ(LastFailure(), "no internet session");
}

// A server that takes the connection and never greets is given up on after
// the stall time, and the user is told so rather than "cannot connect".
TEST_F(CurlFtpTest, ServerThatNeverAnswersIsReportedAsSuch) {
  // An HTTP server waits for a request and sends nothing first, so as an FTP peer it never greets,
  // and the client gives up at the 2 s stall limit.
  auto silent = StartHttpServer(root_.path());
  ASSERT_NE(silent, nullptr);
  ASSERT_TRUE(net_.OpenSession());
  EXPECT_FALSE(net_.ConnectFtp(silent->hostPort()));
  EXPECT_EQ(LastFailure(), "no answer within 2 s");
}

TEST_F(CurlFtpTest, ListsRealDirectoryWithSpacesAndCase) {
  Sandbox::writeFile(root_ / "a.dpp", Pattern(1000));
  // Names that differ in case only are two files where the file system
  // tells them apart (not on Windows).
  const bool caseSensitive = !std::filesystem::exists(root_ / "A.dpp");
  // On a case-insensitive file system A.dpp appears to exist once a.dpp is written, so the second
  // name is written only where the two names are distinct.
  if (caseSensitive) Sandbox::writeFile(root_ / "A.dpp", Pattern(7));
  Sandbox::writeFile(root_ / "name with spaces.pgz", Pattern(12345));
  // The empty file is still listed; only its presence is checked below.
  Sandbox::writeFile(root_ / "empty.pgz", std::string());
  std::filesystem::create_directory(root_ / "sub");
  Serve();
  ASSERT_TRUE(Connect());
  auto listing = List();
  EXPECT_EQ(listing["a.dpp"], 1000u);
  if (caseSensitive) {
    EXPECT_EQ(listing["A.dpp"], 7u);
  }
  EXPECT_EQ(listing["name with spaces.pgz"], 12345u);
  EXPECT_EQ(listing.count("empty.pgz"), 1u);
  EXPECT_EQ(listing.count("sub"), 1u);  // directories are listed too
  // a.dpp, name with spaces.pgz, empty.pgz and sub make four entries; A.dpp makes five where case
  // matters.
  EXPECT_EQ(listing.size(), caseSensitive ? 5u : 4u);
}

TEST_F(CurlFtpTest, EmptyDirectoryListsNothing) {
  Serve();
  ASSERT_TRUE(Connect());
  // The vector starts with a stale entry to show that ListDirectory replaces its contents rather
  // than appending to them.
  std::vector<FtpListEntry> entries{{"stale", 1}};
  ASSERT_TRUE(net_.ListDirectory(entries));
  EXPECT_TRUE(entries.empty());
}

// Servers answer LIST in their own style (a server keeps to one); both
// common ones must parse, in the server's order, duplicates included.
TEST_F(CurlFtpTest, ParsesUnixAndWindowsListingLines) {
  using Entries = std::vector<std::pair<std::string, uint64_t>>;
  // Between them the styles exercise a size past 32 bits, a <DIR> marker read as size 0, names
  // with spaces, a symlink whose ' -> target' part is dropped, a skipped 'total' line and a
  // repeated name kept twice in its place.
  const struct {
    const char* style;
    std::string lines;
    Entries want;
  } cases[] = {
      {"unix",
       "total 12\r\n"
       "-rw-r--r--   1 ftp      ftp          1024 Jan 01 12:00 unix.dpp\r\n"
       "-rw-r--r--   1 ftp      ftp      3000000000 Mar 15  2021 big file.pgz\r\n"
       "drwxr-xr-x   2 ftp      ftp          4096 Jan 01 12:00 unixdir\r\n"
       "lrwxrwxrwx   1 ftp      ftp            11 Jan 01 12:00 link.dpp -> target.dpp\r\n"
       "-rw-r--r--   1 ftp      ftp             5 Jan 01 12:00 unix.dpp\r\n",
       {{"unix.dpp", 1024}, {"big file.pgz", 3000000000ull}, {"unixdir", 4096}, {"link.dpp", 11}, {"unix.dpp", 5}}},
      {"windows",
       "01-02-21  10:15AM                 2048 dos.dpp\r\n"
       "12-31-20  11:59PM       <DIR>          dosdir\r\n"
       "01-02-21  10:15AM                   77 with space.pgz\r\n"
       "01-02-21  10:15AM                   78 dos.dpp\r\n",
       {{"dos.dpp", 2048}, {"dosdir", 0}, {"with space.pgz", 77}, {"dos.dpp", 78}}},
  };
  // Every case gets its own listing file and a new server started with it, so the two styles never
  // share a connection.
  for (const auto& [style, lines, want] : cases) {
    SCOPED_TRACE(style);
    Sandbox listingDir;
    Sandbox::writeFile(listingDir / "list.txt", lines);
    Serve({"--listing", (listingDir / "list.txt").string()});
    ASSERT_TRUE(Connect());
    std::vector<FtpListEntry> entries;
    ASSERT_TRUE(net_.ListDirectory(entries));
    Entries got;
    for (const auto& e : entries) got.emplace_back(e.name, e.size);
    EXPECT_EQ(got, want);
  }
}

TEST_F(CurlFtpTest, ChangeDirectoryRelativeAbsoluteAndMissing) {
  std::filesystem::create_directories(root_ / "patch" / "deeper");
  Sandbox::writeFile(root_ / "patch" / "in patch.dpp", Pattern(3));
  Sandbox::writeFile(root_ / "patch" / "deeper" / "deep.dpp", Pattern(4));
  Serve();
  ASSERT_TRUE(Connect());
  // Relative changes nest: patch, then deeper inside it.
  ASSERT_TRUE(net_.ChangeDirectory("patch"));
  EXPECT_EQ(List().count("in patch.dpp"), 1u);
  ASSERT_TRUE(net_.ChangeDirectory("deeper"));
  EXPECT_EQ(List().count("deep.dpp"), 1u);
  // A refused change keeps the directory we were in.
  EXPECT_FALSE(net_.ChangeDirectory("/nowhere"));
  EXPECT_EQ(List().count("deep.dpp"), 1u);
  // A leading '/' is resolved from the server root, not from the current directory.
  ASSERT_TRUE(net_.ChangeDirectory("/patch"));
  EXPECT_EQ(List().count("in patch.dpp"), 1u);
  Received got;
  // Retrieval by bare name works in the directory last changed to.
  ASSERT_TRUE(net_.RetrieveFile("in patch.dpp", 1024, got.Sink()));
  EXPECT_EQ(got.bytes, Pattern(3));
}

TEST_F(CurlFtpTest, RetrieveDeliversFixedPieces) {
  // 4096*50+123 = 204923 bytes. In 1024-byte pieces that is 200 full pieces and a last one of 123;
  // in 4096-byte pieces it is 50 full pieces and again 123.
  auto content = Pattern(4096 * 50 + 123);
  Sandbox::writeFile(root_ / "x.dpp", content);
  Sandbox::writeFile(root_ / "zero.pgz", std::string());
  Serve();
  ASSERT_TRUE(Connect());
  for (size_t pieceSize : {size_t{1024}, size_t{4096}}) {
    Received got;
    ASSERT_TRUE(net_.RetrieveFile("x.dpp", pieceSize, got.Sink()));
    EXPECT_EQ(got.bytes, content);
    ASSERT_FALSE(got.pieces.empty());
    // Every piece but the last must be exactly pieceSize; only the final one may be short.
    for (size_t i = 0; i + 1 < got.pieces.size(); ++i) ASSERT_EQ(got.pieces[i], pieceSize);
    EXPECT_EQ(got.pieces.back(), content.size() % pieceSize);
  }
  Received empty;
  // A zero-length file succeeds without the sink being called at all.
  EXPECT_TRUE(net_.RetrieveFile("zero.pgz", 1024, empty.Sink()));
  EXPECT_TRUE(empty.pieces.empty());
  Received missing;
  EXPECT_FALSE(net_.RetrieveFile("missing.dpp", 1024, missing.Sink()));
  // The connection survives a failed transfer.
  Received again;
  EXPECT_TRUE(net_.RetrieveFile("x.dpp", 4096, again.Sink()));
}

// A client that reads the network itself may receive straight into the
// memory the sink keeps its bytes in. Whatever the room offered (none, all of
// the file, or less than the file so the reads move between the sink's memory
// and the client's own as the sink's buffer grows), the bytes and the pieces
// are those of an ordinary retrieval. Clients that cannot do it ignore the
// offer.
TEST_F(CurlFtpTest, ReceivingIntoTheSinksMemoryKeepsBytesAndPieces) {
  // 4096*300+123 = 1228923 bytes, so the last piece is 923 bytes with 1000-byte pieces and 123
  // with 4096-byte ones. The third reservation, 3700 or 12988 bytes, is smaller than the file, so
  // the sink's buffer must grow during the transfer.
  const std::vector<uint8_t> content = Pattern(4096 * 300 + 123);
  Sandbox::writeFile(root_ / "x.dpp", content);
  Serve();
  ASSERT_TRUE(Connect());
  for (size_t pieceSize : {size_t{1000}, size_t{4096}}) {
    for (size_t reserved : {size_t{0}, content.size(), 3 * pieceSize + 700}) {
      SCOPED_TRACE("pieces of " + std::to_string(pieceSize) + ", " + std::to_string(reserved) + " bytes reserved");
      MemoryArchiveSource kept;
      kept.reserve(reserved);
      std::vector<size_t> pieces;
      // The client asks how much room the sink has left. kept is rebuilt on each iteration, so the
      // hook is cleared below before kept goes out of scope.
      net_.SetReceiveSpace([&kept] { return kept.spare(); });
      const bool ok = net_.RetrieveFile("x.dpp", pieceSize, [&](const uint8_t* data, size_t size) {
        pieces.push_back(size);
        // Returning append's result ends the transfer if the sink's buffer refuses the bytes.
        return kept.append(data, size);
      });
      net_.SetReceiveSpace(nullptr);
      ASSERT_TRUE(ok);
      // std::equal with both ranges also compares lengths, so extra or missing bytes fail the
      // check.
      EXPECT_TRUE(std::equal(content.begin(), content.end(), kept.bytes().begin(), kept.bytes().end()));
      ASSERT_FALSE(pieces.empty());
      for (size_t i = 0; i + 1 < pieces.size(); ++i) ASSERT_EQ(pieces[i], pieceSize);
      EXPECT_EQ(pieces.back(), content.size() % pieceSize);
    }
  }
}

TEST_F(CurlFtpTest, SinkAbortFailsTheTransfer) {
  Sandbox::writeFile(root_ / "x.dpp", Pattern(100000));
  Serve();
  ASSERT_TRUE(Connect());
  size_t calls = 0;
  // The sink returns true on calls 1 and 2 and false on call 3. calls staying at 3 shows that no
  // piece is offered after the refusal.
  EXPECT_FALSE(net_.RetrieveFile("x.dpp", 4096, [&](const uint8_t*, size_t) { return ++calls < 3; }));
  EXPECT_EQ(calls, 3u);
  // The sink's own reason for ending the transfer is kept.
  ClearFailure();
  EXPECT_FALSE(net_.RetrieveFile("x.dpp", 4096, [](const uint8_t*, size_t) {
    NoteFailure("no space left on device");
    return false;
  }));
  EXPECT_EQ(LastFailure(), "no space left on device");
}

TEST_F(CurlFtpTest, DroppedDataConnectionFailsAfterDeliveringWhatArrived) {
  Sandbox::writeFile(root_ / "x.dpp", Pattern(200000));
  // The server cuts the data connection after 50000 bytes, which is 48 full 1024-byte pieces plus
  // 848 bytes. Those last 848 bytes still reach the sink even though they do not fill a piece.
  Serve({"--drop-after", "50000"});
  ASSERT_TRUE(Connect());
  Received got;
  EXPECT_FALSE(net_.RetrieveFile("x.dpp", 1024, got.Sink()));
  EXPECT_EQ(LastFailure(), "connection dropped");
  auto content = Pattern(200000);
  EXPECT_EQ(got.bytes, std::vector<uint8_t>(content.begin(), content.begin() + 50000));
}

TEST_F(CurlFtpTest, StalledTransferGivesUp) {
  Sandbox::writeFile(root_ / "x.dpp", Pattern(200000));
  // A server that opens the transfer and then sends nothing (stalling after
  // some bytes ends the same way, only later: the speed check averages over
  // a few seconds).
  Serve({"--stall-after", "0"});
  ASSERT_TRUE(Connect());
  Received got;
  EXPECT_FALSE(net_.RetrieveFile("x.dpp", 4096, got.Sink()));
  // The transfer opened but sent nothing, so the sink saw no bytes and the reason names the stall
  // limit rather than a dropped connection.
  EXPECT_TRUE(got.bytes.empty());
  EXPECT_EQ(LastFailure(), "no answer within 2 s");
}

// How each kind of ending is reported, so the transport knows what is worth
// resuming: the bytes delivered before a break are the file's own.
TEST_F(CurlFtpTest, RetrieveFromAnOffsetAndHowEachEndingIsReported) {
  using Result = NetworkClient::RetrieveResult;
  const std::vector<uint8_t> content = Pattern(200000);
  Sandbox::writeFile(root_ / "x.dpp", content);
  struct Case {
    const char* label;
    std::vector<std::string> serverArgs;
    std::string name;
    uint64_t offset;
    Result expected;
    size_t deliveredEnd;  // the file's bytes [offset, deliveredEnd) arrive
  };
  const Case cases[] = {
      {"the tail from an offset", {}, "x.dpp", 150000, Result::kComplete, 200000},
      {"from an offset to a drop", {"--drop-after", "170000"}, "x.dpp", 150000, Result::kBroken, 170000},
      {"a stall", {"--stall-after", "0"}, "x.dpp", 0, Result::kBroken, 0},
      // The server reports success; only the file's size tells.
      {"cut short with a whole reply", {"--short-by", "1000"}, "x.dpp", 0, Result::kBroken, 199000},
      {"a missing file", {}, "missing.dpp", 0, Result::kRefused, 0},
      {"a server without REST", {"--refuse-rest"}, "x.dpp", 1000, Result::kResumeRefused, 1000},
      {"an offset past the end", {}, "x.dpp", 300000, Result::kResumeRefused, 300000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Serve(c.serverArgs);
    ASSERT_TRUE(Connect());
    Received got;
    // Unlike RetrieveFile, Retrieve starts at an offset and returns which kind of ending occurred.
    EXPECT_EQ(net_.Retrieve(c.name, c.offset, 4096, got.Sink()), c.expected);
    // Both bounds are clamped to the file. The offset-past-end case gives end = min(300000,
    // 200000) = 200000 and begin = 200000, an empty range; the REST-refused case gives begin = end
    // = 1000, also empty.
    const size_t end = std::min(c.deliveredEnd, content.size());
    const size_t begin = std::min<size_t>(c.offset, end);
    EXPECT_EQ(got.bytes, std::vector<uint8_t>(content.begin() + begin, content.begin() + end));
    // The server is released before the next Serve, which would otherwise start the next server
    // while this one still runs.
    server_.reset();
  }
}

TEST_F(CurlFtpTest, QuietWatchSpeaksOnceWhileNothingArrives) {
  Sandbox::writeFile(root_ / "x.dpp", Pattern(200000));
  int quiet = 0;
  // The watch is set once, before either transfer, and stays in force for both.
  net_.SetQuietWatch(std::chrono::milliseconds(300), [&] { ++quiet; });
  Serve();
  ASSERT_TRUE(Connect());
  Received flowing;
  EXPECT_TRUE(net_.RetrieveFile("x.dpp", 4096, flowing.Sink()));
  // A transfer that keeps delivering never triggers the 300 ms notice.
  EXPECT_EQ(quiet, 0);
  server_.reset();
  // Stalled for the whole 2 s stall limit: told once, not every poll.
  Serve({"--stall-after", "0"});
  ASSERT_TRUE(Connect());
  Received stalled;
  EXPECT_FALSE(net_.RetrieveFile("x.dpp", 4096, stalled.Sink()));
  // Over the full stall the 300 ms threshold is passed many times, yet the notice is counted only
  // once.
  EXPECT_EQ(quiet, 1);
}

TEST_F(CurlFtpTest, ReceiveRateLimitSlowsTheTransferToTheRate) {
  Sandbox::writeFile(root_ / "x.dpp", Pattern(2000000));
  Serve();
  ASSERT_TRUE(Connect());
  // Set before the transfer. At 1000000 bytes per second the 2000000-byte file cannot finish in
  // under 1500 ms; no upper bound is checked.
  net_.SetReceiveRateLimit(1000000);
  Received got;
  const auto began = std::chrono::steady_clock::now();
  EXPECT_TRUE(net_.RetrieveFile("x.dpp", 4096, got.Sink()));
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(got.bytes.size(), 2000000u);
  // Two seconds at the rate; the first receive buffer may come at once.
  EXPECT_GE(took, std::chrono::milliseconds(1500));
}

// Like the FTP fixture, but over HTTP. heads_ accumulates across every HttpGet in a test, so a
// head's index equals the number of earlier requests, and Heads() always accepts so bodies are
// delivered.
class CurlHttpTest : public ::testing::Test {
 protected:
  void Serve(const std::vector<std::string>& args = {}) {
    server_ = StartHttpServer(root_.path(), args);
    ASSERT_NE(server_, nullptr);
    ASSERT_TRUE(net_.OpenSession());
  }
  // Paths must start with '/', since they are appended directly after host:port.
  std::string Url(const std::string& path) { return "http://" + server_->hostPort() + path; }

  Sandbox root_;
  std::unique_ptr<LoopbackServer> server_;
  SystemNetworkClient net_{kTestTimeouts};
  std::vector<HttpResponseHead> heads_;
  NetworkClient::HeadSink Heads() {
    return [this](const HttpResponseHead& head) {
      heads_.push_back(head);
      return true;
    };
  }
};

TEST_F(CurlHttpTest, GetReportsStatusAndLengthBeforeTheBody) {
  std::filesystem::create_directory(root_ / "patch");
  auto content = Pattern(5000);
  Sandbox::writeFile(root_ / "patch" / "patch2.txt", content);
  Sandbox::writeFile(root_ / "empty.txt", std::string());
  Serve();

  Received got;
  ASSERT_TRUE(net_.HttpGet(Url("/patch/patch2.txt"), 1024, Heads(), got.Sink()));
  EXPECT_EQ(got.bytes, content);
  // 5000 bytes in 1024-byte pieces gives four full pieces and a last one of 904, five calls in
  // all.
  EXPECT_EQ(got.pieces.size(), 5u);
  ASSERT_EQ(heads_.size(), 1u);
  EXPECT_EQ(heads_[0].status, 200);
  EXPECT_EQ(heads_[0].contentLength, 5000u);

  Received empty;
  ASSERT_TRUE(net_.HttpGet(Url("/empty.txt"), 1024, Heads(), empty.Sink()));
  ASSERT_EQ(heads_.size(), 2u);  // announced even without a body
  EXPECT_EQ(heads_[1].contentLength, 0u);

  Received page;
  // A 404 still counts as a completed exchange. HttpGet succeeds, the status reaches the head
  // sink, and the error page's body is delivered in full against its announced length.
  ASSERT_TRUE(net_.HttpGet(Url("/missing.txt"), 1024, Heads(), page.Sink()));
  ASSERT_EQ(heads_.size(), 3u);
  EXPECT_EQ(heads_[2].status, 404);
  ASSERT_TRUE(heads_[2].contentLength.has_value());
  EXPECT_EQ(page.bytes.size(), *heads_[2].contentLength);
}

TEST_F(CurlHttpTest, ChunkedResponseHasNoLength) {
  Sandbox::writeFile(root_ / "a.txt", Pattern(3000));
  // With --no-length the server answers without a length, so the head carries an empty optional
  // while the whole body still arrives.
  Serve({"--no-length"});
  Received got;
  ASSERT_TRUE(net_.HttpGet(Url("/a.txt"), 1024, Heads(), got.Sink()));
  ASSERT_EQ(heads_.size(), 1u);
  EXPECT_FALSE(heads_[0].contentLength.has_value());
  EXPECT_EQ(got.bytes, Pattern(3000));
}

TEST_F(CurlHttpTest, HeadRejectionAbortsBeforeAnyPiece) {
  Sandbox::writeFile(root_ / "a.txt", Pattern(3000));
  Serve();
  Received got;
  EXPECT_FALSE(net_.HttpGet(
      Url("/a.txt"), 1024, [](const HttpResponseHead&) { return false; }, got.Sink()));
  // Refusing the head ends the request before the sink sees a single piece.
  EXPECT_TRUE(got.pieces.empty());
}

TEST_F(CurlHttpTest, BrokenAndStalledBodiesFail) {
  Sandbox::writeFile(root_ / "a.txt", Pattern(30000));
  const struct {
    const char* knob;
    const char* after;
    size_t delivered;
    const char* reason;
  } cases[] = {{"--drop-after", "2000", 2000, "connection dropped"}, {"--stall-after", "0", 0, "no answer within 2 s"}};
  // Each case starts a fresh server with one fault. A drop after 2000 bytes delivers exactly those
  // bytes, a stall at 0 delivers none, and each fault has its own reason text.
  for (const auto& [knob, after, delivered, reason] : cases) {
    SCOPED_TRACE(knob);
    Serve({knob, after});
    Received got;
    EXPECT_FALSE(net_.HttpGet(Url("/a.txt"), 1024, Heads(), got.Sink()));
    EXPECT_EQ(got.bytes.size(), delivered);
    EXPECT_EQ(LastFailure(), reason);
  }
}

TEST_F(CurlHttpTest, UnreachableServerFails) {
  ASSERT_TRUE(net_.OpenSession());
  Received got;
  EXPECT_FALSE(
      net_.HttpGet("http://127.0.0.1:" + std::to_string(ClosedLoopbackPort()) + "/a", 1024, Heads(), got.Sink()));
  // A refused connection never produces a response head.
  EXPECT_TRUE(heads_.empty());
  EXPECT_EQ(LastFailure(), "connection refused");
}

}  // namespace
