// PatchTransport over the scripted network: the paths a real server cannot
// easily show (local write failures, the exact URL, lying lengths).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/MemoryArchiveFile.h"
#include "archive/WritableArchive.h"
#include "tests/support/FakeNetworkClient.h"
#include "tests/support/Sandbox.h"
#include "tests/support/StatusRecorder.h"
#include "transport/PatchTransport.h"
#include "transport/PrefaultWindow.h"

namespace {

class NullReporter : public StatusRecorder {
 public:
  const char* MessageText(MessageId id) override {
    if (id == MessageId::kResuming) return "%s: resuming...";
    if (id == MessageId::kWaitingForServer) return "%s: waiting for the server...";
    return "%s: starting download...";
  }
  void ShowMessageBox(const std::string&, const std::string&) override {}
};

class PatchTransportFakeTest : public ::testing::Test {
 protected:
  PatchTransportFakeTest() : chdir_(game_.path()) { EXPECT_TRUE(transport_.OpenSession()); }
  void Connect() {
    ASSERT_TRUE(transport_.ConnectFtp("ftp.test"));
    transport_.ListDirectory();
  }
  std::string LocalText(const std::string& name) {
    auto bytes = Sandbox::readFile(game_ / name);
    return std::string(bytes.begin(), bytes.end());
  }
  size_t GameDirEntries() {
    size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(game_.path()); it != std::filesystem::directory_iterator();
         ++it) {
      ++n;
    }
    return n;
  }

  Sandbox game_;
  ScopedChdir chdir_;
  FakeNetworkClient net_;
  NullReporter reporter_;
  std::vector<std::unique_ptr<MemoryArchiveFile>> loaded_;
  WritableArchive mainArchive_;
  PatchTransport transport_{net_, reporter_, loaded_, mainArchive_};
};

TEST_F(PatchTransportFakeTest, HttpFetchFormsTheUrlFromHostDirectoryAndFile) {
  net_.AddHttpPage("http://web.test:8080/patch/patch2.txt", "1 a.pgz\n");
  EXPECT_TRUE(transport_.HttpFetch("web.test:8080", "/patch", "patch2.txt"));
  EXPECT_EQ(net_.calls.back(), "HttpGet http://web.test:8080/patch/patch2.txt");
  EXPECT_EQ(LocalText("patch2.txt"), "1 a.pgz\n");
}

TEST_F(PatchTransportFakeTest, HttpFetchKeepsTheOldCopyWhenTheBodyFallsShortOfItsLength) {
  Sandbox::writeFile(game_ / "patch2.txt", "old");
  FakeNetworkClient::HttpPage page;
  page.body = {'n', 'e', 'w'};
  page.lengthOverride = 10;
  net_.httpPages["http://w/p/patch2.txt"] = page;
  EXPECT_FALSE(transport_.HttpFetch("w", "/p", "patch2.txt"));
  EXPECT_EQ(LocalText("patch2.txt"), "old");
  EXPECT_EQ(GameDirEntries(), 1u);
}

// When the finished copy cannot be put in place, the temporary file goes.
TEST_F(PatchTransportFakeTest, HttpFetchThatCannotReplaceTheTargetLeavesNoTemporary) {
  std::filesystem::create_directory(game_ / "patch2.txt");
  Sandbox::writeFile(game_ / "patch2.txt" / "inside", "x");
  net_.AddHttpPage("http://w/p/patch2.txt", "list");
  EXPECT_FALSE(transport_.HttpFetch("w", "/p", "patch2.txt"));
  EXPECT_TRUE(std::filesystem::is_directory(game_ / "patch2.txt"));
  EXPECT_EQ(GameDirEntries(), 1u);
}

TEST_F(PatchTransportFakeTest, DownloadToFileFailsWhenTheLocalFileCannotBeWritten) {
  net_.AddFtpFile("a.pgz", "package bytes");
  Connect();
  std::filesystem::create_directory(game_ / "a.pgz");
  EXPECT_FALSE(transport_.DownloadToFile("a.pgz"));
  EXPECT_TRUE(std::filesystem::is_directory(game_ / "a.pgz"));
}

TEST_F(PatchTransportFakeTest, BytesForAFileListedEmptyAreCutOffAt100Percent) {
  net_.AddFtpFile("a.pgz", std::string(3000, 'a'));
  net_.SetListedSize("a.pgz", 0);
  Connect();
  EXPECT_FALSE(transport_.DownloadToFile("a.pgz"));
  EXPECT_EQ(reporter_.progress, std::vector<float>{100.0f});
  EXPECT_EQ(LocalText("a.pgz").size(), PatchTransport::kFilePieceSize);
}

// Pieces go to the reporter as numbers: the running total against the
// listed size (FTP) or the announced length (HTTP), never as a worded line.
// The first and the last piece are always reported; in between, a fast link
// is reported every 64 KiB and a slow one at every piece that comes 50 ms or
// more after the previous report.
TEST_F(PatchTransportFakeTest, PiecesAreReportedAsNumbersPacedByBytesAndTime) {
  using Piece = StatusRecorder::Piece;
  struct Case {
    std::string what;  // also the name of the files
    size_t size;
    std::chrono::milliseconds delay;
    std::vector<uint64_t> reported;
  };
  const std::vector<Case> cases = {
      {"fast", 200 * 1024, std::chrono::milliseconds(0), {1024, 66560, 132096, 197632, 204800}},
      {"slow", 2500, std::chrono::milliseconds(60), {1024, 2048, 2500}},
      {"single", 700, std::chrono::milliseconds(0), {700}},
  };
  for (const auto& [what, size, delay, reported] : cases) {
    const std::string name = what + ".pgz";
    const std::string page = what + ".txt";
    net_.AddFtpFile(name, std::string(size, 'a'));
    net_.AddHttpPage("http://w/p/" + page, std::string(size, 'l'));
    net_.pieceDelay = delay;
    Connect();
    reporter_.pieces.clear();
    ASSERT_TRUE(transport_.DownloadToFile(name.c_str())) << what;
    ASSERT_TRUE(transport_.HttpFetch("w", "/p", page.c_str())) << what;
    std::vector<Piece> expected;
    for (uint64_t done : reported) expected.push_back({name, done, size});
    for (uint64_t done : reported) expected.push_back({page, done, size});
    EXPECT_EQ(reporter_.pieces, expected) << what;
  }
}

TEST_F(PatchTransportFakeTest, UnlistedNamesAreNotFetched) {
  net_.ftpFiles["hidden.pgz"] = {1, 2, 3};  // on the server but not in its listing
  Connect();
  EXPECT_FALSE(transport_.DownloadToFile("hidden.pgz"));
  EXPECT_FALSE(transport_.DownloadArchivePatch("hidden.pgz"));
  EXPECT_EQ(net_.CountCalls("Retrieve"), 0u);
  EXPECT_TRUE(reporter_.statuses.empty());
  EXPECT_TRUE(transport_.listing().empty());
}

// A listing that promises 1 GiB while the server sends 4 KiB: the buffer is
// reserved at the listed size, but the pages faulted into it follow the bytes
// received, and the short transfer is refused.
// --- Resuming ---------------------------------------------------------------

// A break that also loses the control connection: the transport connects
// and logs in again, goes back to the patch folder and asks for the rest.
TEST_F(PatchTransportFakeTest, ALostConnectionIsMadeAgainBeforeTheTransferIsResumed) {
  transport_.SetRetryPause(std::chrono::milliseconds(1));
  std::vector<uint8_t> package(5000);
  for (size_t i = 0; i < package.size(); ++i) package[i] = static_cast<uint8_t>(i * 13);
  net_.AddFtpFile("f.pgz", package);
  net_.ftpDropOnceAfter["f.pgz"] = 3000;
  net_.dropLosesConnection = true;
  Connect();
  ASSERT_TRUE(transport_.ChangeDirectory("/pub"));
  ASSERT_TRUE(transport_.ChangeDirectory("patches"));
  net_.calls.clear();
  ASSERT_TRUE(transport_.DownloadToFile("f.pgz"));
  EXPECT_EQ(Sandbox::readFile(game_ / "f.pgz"), package);
  const std::vector<std::string> want = {"Retrieve f.pgz", "ConnectFtp ftp.test", "ChangeDirectory /pub/patches",
                                         "Retrieve f.pgz from 3000"};
  EXPECT_EQ(net_.calls, want);
  EXPECT_EQ(reporter_.statuses.back(), "f.pgz - 5000/5000");
  EXPECT_NE(std::find(reporter_.statuses.begin(), reporter_.statuses.end(), "f.pgz: resuming..."),
            reporter_.statuses.end());
}

// Every further attempt is spent on a file that breaks at the same byte each
// time; what arrived stays on disk for the next pass, and an archive patch
// is not kept.
TEST_F(PatchTransportFakeTest, AFileThatBreaksEveryTimeFailsAfterThreeFurtherAttempts) {
  transport_.SetRetryPause(std::chrono::milliseconds(1));
  net_.AddFtpFile("f.pgz", std::string(5000, 'f'));
  net_.AddFtpFile("p.dpp", std::string(5000, 'p'));
  net_.ftpDropAfter["f.pgz"] = 3000;
  net_.ftpDropAfter["p.dpp"] = 3000;
  Connect();
  EXPECT_FALSE(transport_.DownloadToFile("f.pgz"));
  EXPECT_FALSE(transport_.DownloadArchivePatch("p.dpp"));
  for (const char* name : {"f.pgz", "p.dpp"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(net_.CountCalls(std::string("Retrieve ") + name), 4u);
    EXPECT_EQ(std::count(reporter_.statuses.begin(), reporter_.statuses.end(), std::string(name) + ": resuming..."), 3);
  }
  EXPECT_EQ(std::filesystem::file_size(game_ / "f.pgz"), 3000u);
  EXPECT_TRUE(loaded_.empty());
}

// The network's quiet notice names the file being transferred on the status
// line, and says nothing between transfers.
TEST_F(PatchTransportFakeTest, QuietNetworkPutsWaitingForTheServerOnTheStatusLine) {
  class QuietNetwork : public FakeNetworkClient {
   public:
    void SetQuietWatch(std::chrono::milliseconds after, QuietSink sink) override {
      EXPECT_TRUE(!sink || after == PatchTransport::kQuietNotice);
      onQuiet = std::move(sink);
    }
    RetrieveResult Retrieve(const std::string& name, uint64_t offset, size_t pieceSize,
                            const PieceSink& sink) override {
      if (onQuiet) onQuiet();
      return FakeNetworkClient::Retrieve(name, offset, pieceSize, sink);
    }
    QuietSink onQuiet;
  } net;
  std::vector<std::unique_ptr<MemoryArchiveFile>> loaded;
  {
    PatchTransport transport(net, reporter_, loaded, mainArchive_);
    ASSERT_TRUE(transport.OpenSession());
    ASSERT_TRUE(transport.ConnectFtp("ftp.test"));
    net.AddFtpFile("f.pgz", std::string(10, 'f'));
    transport.ListDirectory();
    ASSERT_TRUE(transport.DownloadToFile("f.pgz"));
    EXPECT_NE(std::find(reporter_.statuses.begin(), reporter_.statuses.end(), "f.pgz: waiting for the server..."),
              reporter_.statuses.end());
    const size_t before = reporter_.statuses.size();
    net.onQuiet();
    EXPECT_EQ(reporter_.statuses.size(), before);
  }
  EXPECT_FALSE(net.onQuiet);  // the transport's watch goes with it
}

TEST(PatchTransportMemory, AHugeListedSizeDoesNotMakeTheClientHoldThatMuchMemory) {
  namespace W = PrefaultWindow;
  constexpr uint64_t kListed = 1024ull << 20;
  constexpr uint64_t kSent = 4096;
  static_assert(kListed >= W::kMinLength, "a buffer this large is faulted in ahead of the writer");
  // Only what arrived and a bounded look-ahead may be resident, not the size
  // the listing promised.
  EXPECT_LT(W::Ceiling(kSent), 128u << 20);
  EXPECT_LT(W::Ceiling(0), kListed);
  // The window grows twice as fast as the transfer, so an honest transfer
  // keeps finding its pages ready, and the memory held never outgrows twice
  // the bytes received by more than the fixed look-ahead.
  for (const uint64_t received : {uint64_t{0}, kSent, uint64_t{100} << 20, kListed, uint64_t{4000} << 20}) {
    SCOPED_TRACE(received);
    EXPECT_GT(W::Limit(received), received);
    EXPECT_EQ(W::Limit(received) - W::Limit(0), 2 * received);
    EXPECT_LT(W::Ceiling(received), 2 * received + (128u << 20));
  }

  FakeNetworkClient net;
  NullReporter reporter;
  std::vector<std::unique_ptr<MemoryArchiveFile>> loaded;
  WritableArchive mainArchive;
  PatchTransport transport(net, reporter, loaded, mainArchive);
  net.AddFtpFile("huge.dpp", std::vector<uint8_t>(kSent, 0x5A));
  net.SetListedSize("huge.dpp", kListed);
  ASSERT_TRUE(transport.OpenSession());
  ASSERT_TRUE(transport.ConnectFtp("ftp.test"));
  transport.ListDirectory();
  EXPECT_FALSE(transport.DownloadArchivePatch("huge.dpp"));
  EXPECT_TRUE(loaded.empty());
}

}  // namespace
