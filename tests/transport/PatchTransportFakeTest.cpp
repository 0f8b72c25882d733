// PatchTransport over the scripted network: the paths a real server cannot
// easily show (local write failures, the exact URL, lying lengths).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "archive/MemoryArchiveFile.h"
#include "archive/WritableArchive.h"
#include "tests/support/StatusRecorder.h"
#include "tests/support/Sandbox.h"
#include "tests/support/FakeNetworkClient.h"
#include "transport/PatchTransport.h"

namespace {

class NullReporter : public StatusRecorder {
 public:
  const char* MessageText(MessageId) override { return "%s: starting download..."; }
  void ShowMessageBox(const std::string&, const std::string&) override {}
};

// Resident memory of this process in KiB, from the kernel's own account.
long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// A server that sends one piece of a file and then nothing, while the test
// looks at how much memory the client holds meanwhile.
class TricklingNetworkClient : public FakeNetworkClient {
 public:
  bool RetrieveFile(const std::string& name, size_t pieceSize, const PieceSink& sink) override {
    std::vector<uint8_t> piece(pieceSize, 0x5A);
    if (!sink(piece.data(), piece.size())) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    residentDuringTransfer = ResidentKiB();
    return false;  // the connection drops
  }
  long residentDuringTransfer = -1;
};

class PatchTransportFakeTest : public ::testing::Test {
 protected:
  PatchTransportFakeTest() : chdir_(game_.path()) {
    EXPECT_TRUE(transport_.OpenSession());
  }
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
    for (auto it = std::filesystem::directory_iterator(game_.path());
         it != std::filesystem::directory_iterator(); ++it) {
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

// Each piece goes to the reporter as numbers: the running total against the
// listed size (FTP) or the announced length (HTTP), never as a worded line.
TEST_F(PatchTransportFakeTest, EveryPieceIsReportedAsNumbers) {
  net_.AddFtpFile("a.pgz", std::string(2500, 'a'));
  net_.AddHttpPage("http://w/p/patch2.txt", std::string(2100, 'l'));
  Connect();
  ASSERT_TRUE(transport_.DownloadToFile("a.pgz"));
  ASSERT_TRUE(transport_.HttpFetch("w", "/p", "patch2.txt"));
  using Piece = StatusRecorder::Piece;
  EXPECT_EQ(reporter_.pieces, (std::vector<Piece>{{"a.pgz", 1024, 2500},
                                                  {"a.pgz", 2048, 2500},
                                                  {"a.pgz", 2500, 2500},
                                                  {"patch2.txt", 1024, 2100},
                                                  {"patch2.txt", 2048, 2100},
                                                  {"patch2.txt", 2100, 2100}}));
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

TEST(PatchTransportMemory, AHugeListedSizeDoesNotMakeTheClientHoldThatMuchMemory) {
  TricklingNetworkClient net;
  NullReporter reporter;
  std::vector<std::unique_ptr<MemoryArchiveFile>> loaded;
  WritableArchive mainArchive;
  PatchTransport transport(net, reporter, loaded, mainArchive);
  net.AddFtpFile("huge.dpp", std::vector<uint8_t>(4096, 0x5A));
  net.SetListedSize("huge.dpp", 1024ull << 20);  // the server claims 1 GiB
  ASSERT_TRUE(transport.OpenSession());
  ASSERT_TRUE(transport.ConnectFtp("ftp.test"));
  transport.ListDirectory();
  long before = ResidentKiB();
  ASSERT_GT(before, 0);

  EXPECT_FALSE(transport.DownloadArchivePatch("huge.dpp"));

  // Only what arrived and a bounded look-ahead may be resident, not the size
  // the listing promised.
  ASSERT_GT(net.residentDuringTransfer, 0);
  EXPECT_LT(net.residentDuringTransfer - before, 128 * 1024);
  EXPECT_TRUE(loaded.empty());
}

}  // namespace
