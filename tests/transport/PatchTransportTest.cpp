// PatchTransport over the libcurl client against real loopback servers: the
// listing, the three kinds of download and the HTTP fetch of the web folder.

#include "transport/PatchTransport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "archive/ArchiveBuilder.h"
#include "archive/MemoryArchiveFile.h"
#include "archive/WritableArchive.h"
#include "tests/support/LoopbackServers.h"
#include "tests/support/Sandbox.h"
#include "tests/support/StatusRecorder.h"
#include "tests/support/TestData.h"
#include "transport/SystemNetworkClient.h"

namespace {

class RecordingReporter : public StatusRecorder {
 public:
  const char* MessageText(MessageId id) override {
    switch (id) {
      case MessageId::kStartingDownload:
        return "%s: starting download...";
      case MessageId::kResuming:
        return "%s: resuming...";
      default:
        return "No MSG";
    }
  }
  size_t Count(const std::string& status) const {
    return static_cast<size_t>(std::count(statuses.begin(), statuses.end(), status));
  }
  void ShowMessageBox(const std::string& caption, const std::string& text) override {
    boxes.push_back(caption + " | " + text);
  }
  std::vector<std::string> boxes;
};

std::vector<uint8_t> Pattern(size_t size, uint8_t seed = 0) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 7 + seed + i / 253) & 0xFF);
  return bytes;
}

// A valid archive patch with `count` entries of about `contentSize` bytes each.
std::vector<uint8_t> ArchivePatch(int count, size_t contentSize = 3000) {
  ArchiveBuilder builder;
  for (int i = 0; i < count; ++i) {
    builder.add(ArchiveBuilder::deflated("data\\file" + std::to_string(i) + ".txt",
                                         NoiseBytes(contentSize, static_cast<uint32_t>(i + 1))));
  }
  std::vector<uint8_t> image;
  EXPECT_TRUE(builder.build(image));
  return image;
}

// The bytes a loaded patch holds.
std::vector<uint8_t> Held(MemoryArchiveFile& patch) {
  const auto bytes = patch.source().bytes();
  return {bytes.begin(), bytes.end()};
}

class PatchTransportTest : public ::testing::Test {
 protected:
  // Short pauses before a broken transfer is resumed keep the tests quick.
  PatchTransportTest() : chdir_(game_.path()) { transport_.SetRetryPause(std::chrono::milliseconds(10)); }

  // Starts the FTP server over ftpRoot_ and connects the transport to it.
  void ServeFtp(const std::vector<std::string>& args = {}) {
    ftp_ = StartFtpServer(ftpRoot_.path(), args);
    ASSERT_NE(ftp_, nullptr);
    ASSERT_TRUE(transport_.OpenSession());
    ASSERT_TRUE(transport_.ConnectFtp(ftp_->hostPort().c_str()));
    transport_.ListDirectory();
  }
  // Serves a LIST answer of one UNIX line per (name, size), whatever is on disk.
  void ServeFtpListing(const std::vector<std::pair<std::string, uint64_t>>& lines,
                       const std::vector<std::string>& args = {}) {
    std::string text;
    for (const auto& [name, size] : lines) {
      text += "-rw-r--r--   1 ftp ftp " + std::to_string(size) + " Jan 01 12:00 " + name + "\r\n";
    }
    Sandbox::writeFile(listingDir_ / "list.txt", text);
    std::vector<std::string> all = {"--listing", (listingDir_ / "list.txt").string()};
    all.insert(all.end(), args.begin(), args.end());
    ServeFtp(all);
  }
  void ServeHttp(const std::vector<std::string>& args = {}) {
    http_ = StartHttpServer(webRoot_.path(), args);
    ASSERT_NE(http_, nullptr);
    ASSERT_TRUE(transport_.OpenSession());
  }
  std::vector<uint8_t> Local(const std::string& name) { return Sandbox::readFile(game_ / name); }
  bool LocalExists(const std::string& name) { return std::filesystem::exists(game_ / name); }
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
  Sandbox ftpRoot_;
  Sandbox webRoot_;
  Sandbox listingDir_;
  std::unique_ptr<LoopbackServer> ftp_;
  std::unique_ptr<LoopbackServer> http_;
  SystemNetworkClient net_{NetworkTimeouts{5, 2}};
  RecordingReporter reporter_;
  std::vector<std::unique_ptr<MemoryArchiveFile>> loaded_;
  WritableArchive mainArchive_;
  PatchTransport transport_{net_, reporter_, loaded_, mainArchive_};
};

// --- Connecting and listing ----------------------------------------------

TEST_F(PatchTransportTest, ConnectFailsForRefusedLoginAndClosedPort) {
  ftp_ = StartFtpServer(ftpRoot_.path(), {"--refuse-login"});
  ASSERT_NE(ftp_, nullptr);
  ASSERT_TRUE(transport_.OpenSession());
  EXPECT_FALSE(transport_.ConnectFtp(ftp_->hostPort().c_str()));
  std::string closed = "127.0.0.1:" + std::to_string(ClosedLoopbackPort());
  EXPECT_FALSE(transport_.ConnectFtp(closed.c_str()));
  EXPECT_FALSE(transport_.ChangeDirectory("patch"));
  EXPECT_EQ(transport_.ListDirectory(), 0u);
}

TEST_F(PatchTransportTest, ListingKeepsLaterDuplicateAndIsCaseSensitive) {
  ServeFtpListing({{"1.dpp", 100}, {"Name With Spaces.pgz", 5}, {"1.dpp", 200}, {"A.dpp", 7}});
  const RemoteListing want = {{"1.dpp", 200}, {"A.dpp", 7}, {"Name With Spaces.pgz", 5}};
  EXPECT_EQ(transport_.listing(), want);
  EXPECT_TRUE(transport_.IsListed("A.dpp"));
  EXPECT_FALSE(transport_.IsListed("a.dpp"));
  EXPECT_FALSE(transport_.IsListed("name with spaces.pgz"));
  EXPECT_EQ(transport_.listing().size(), 3u);  // lookups never insert
}

TEST_F(PatchTransportTest, SizesBeyond32BitsKeepTheLowBits) {
  ServeFtpListing({{"huge.dpp", 0x100000005ull}});
  EXPECT_EQ(transport_.listing().at("huge.dpp"), 5u);
}

// What the client says to the server, command by command, for a pass's FTP
// part: one login, one change into the patch folder, then the listing and a
// download of each kind in passive mode, the files in binary type.
TEST_F(PatchTransportTest, FtpCommandSequenceOfAPass) {
  std::filesystem::create_directory(ftpRoot_ / "patch");
  const std::vector<uint8_t> image = ArchivePatch(1);
  Sandbox::writeFile(ftpRoot_ / "patch" / "1.dpp", image);
  Sandbox::writeFile(ftpRoot_ / "patch" / "2.pgz", Pattern(5000));
  const std::filesystem::path log = listingDir_ / "commands.log";
  ftp_ = StartFtpServer(ftpRoot_.path(), {"--command-log", log.string()});
  ASSERT_NE(ftp_, nullptr);
  ASSERT_TRUE(transport_.OpenSession());
  ASSERT_TRUE(transport_.ConnectFtp(ftp_->hostPort().c_str()));
  ASSERT_TRUE(transport_.ChangeDirectory("patch"));
  EXPECT_EQ(transport_.ListDirectory(), 2u);
  EXPECT_TRUE(transport_.DownloadArchivePatch("1.dpp"));
  EXPECT_TRUE(transport_.DownloadToFile("2.pgz"));

  const std::vector<uint8_t> bytes = Sandbox::readFile(log);
  std::vector<std::string> commands;
  std::string line;
  for (const uint8_t b : bytes) {
    if (b != '\n') {
      line += static_cast<char>(b);
      continue;
    }
    // The addresses of the passive connections vary; the command is enough.
    if (line.rfind("EPSV", 0) == 0 || line.rfind("PASV", 0) == 0) line = line.substr(0, 4);
    commands.push_back(line);
    line.clear();
  }
  // Each client words it its own way. libcurl goes back to the login
  // directory ("CWD /", what PWD answered) before a relative change on a
  // connection it reuses; the Windows client sets binary type once after the
  // login and asks for each file's size before it. After the one change into
  // the patch folder, neither sends a CWD again.
  const std::map<std::string, std::vector<std::string>> wanted = {
      {"libcurl",
       {"USER anonymous", "PASS ****", "PWD", "CWD /", "CWD patch", "EPSV", "TYPE A", "LIST", "EPSV", "TYPE I",
        "SIZE 1.dpp", "RETR 1.dpp", "EPSV", "SIZE 2.pgz", "RETR 2.pgz"}},
      {"WinINet",
       {"USER anonymous", "PASS ****", "TYPE I", "CWD patch", "PASV", "LIST", "SIZE 1.dpp", "PASV", "RETR 1.dpp",
        "SIZE 2.pgz", "PASV", "RETR 2.pgz"}},
  };
  EXPECT_EQ(commands, wanted.at(kSystemNetworkLibrary));
}

TEST_F(PatchTransportTest, ListingWithoutConnectionKeepsThePreviousOne) {
  Sandbox::writeFile(ftpRoot_ / "a.pgz", Pattern(10));
  ServeFtp();
  ASSERT_EQ(transport_.listing().size(), 1u);
  transport_.DisconnectFtp();
  EXPECT_EQ(transport_.ListDirectory(), 0u);
  EXPECT_EQ(transport_.listing().size(), 1u);
  EXPECT_FALSE(transport_.DownloadToFile("a.pgz"));
  EXPECT_FALSE(transport_.DownloadArchivePatch("a.pgz"));
  EXPECT_TRUE(reporter_.statuses.empty());
}

TEST_F(PatchTransportTest, ChangeDirectoryThenListShowsThatDirectory) {
  std::filesystem::create_directory(ftpRoot_ / "patch");
  Sandbox::writeFile(ftpRoot_ / "patch" / "5.pgz", Pattern(10));
  Sandbox::writeFile(ftpRoot_ / "top.pgz", Pattern(10));
  ServeFtp();
  ASSERT_TRUE(transport_.ChangeDirectory("/patch"));
  EXPECT_EQ(transport_.ListDirectory(), 1u);
  EXPECT_TRUE(transport_.IsListed("5.pgz"));
  EXPECT_TRUE(transport_.DownloadToFile("5.pgz"));
}

// --- Resuming broken transfers -------------------------------------------

// The commands the server logged, one a line.
std::vector<std::string> LoggedCommands(const std::filesystem::path& log) {
  std::vector<std::string> commands;
  std::string line;
  for (const uint8_t b : Sandbox::readFile(log)) {
    if (b == '\n') {
      commands.push_back(line);
      line.clear();
    } else {
      line += static_cast<char>(b);
    }
  }
  return commands;
}

size_t CountOf(const std::vector<std::string>& commands, const std::string& command) {
  return static_cast<size_t>(std::count(commands.begin(), commands.end(), command));
}

class ResumeTest : public PatchTransportTest {
 protected:
  void Serve(std::vector<std::string> args) {
    args.insert(args.end(), {"--command-log", log_.string()});
    ServeFtp(args);
  }
  std::vector<std::string> Commands() const { return LoggedCommands(log_); }
  const std::vector<uint8_t> patch_ = ArchivePatch(3, 6000);
  const std::vector<uint8_t> package_ = Pattern(30000);
  const std::filesystem::path log_ = listingDir_ / "commands.log";
};

// A server that cannot resume gets the file again from byte 0, in memory and
// on disk; the bytes from before the break are not kept twice.
TEST_F(ResumeTest, AServerThatRefusesRestSendsTheWholeFileAgain) {
  Sandbox::writeFile(ftpRoot_ / "p.dpp", patch_);
  Sandbox::writeFile(ftpRoot_ / "f.pgz", package_);
  Serve({"--drop-once-after", "7000", "--refuse-rest"});
  ASSERT_TRUE(transport_.DownloadArchivePatch("p.dpp"));
  ASSERT_TRUE(transport_.DownloadToFile("f.pgz"));
  ASSERT_EQ(loaded_.size(), 1u);
  EXPECT_EQ(Held(*loaded_[0]), patch_);
  EXPECT_EQ(Local("f.pgz"), package_);
  const std::vector<std::string> commands = Commands();
  EXPECT_EQ(CountOf(commands, "REST 7000"), 2u);  // asked once per file, refused
  EXPECT_EQ(CountOf(commands, "RETR p.dpp"), 2u);
  EXPECT_EQ(CountOf(commands, "RETR f.pgz"), 2u);
}

// What an earlier pass left of a package: a shorter file is continued from
// its end, a longer one is replaced from the start.
TEST_F(ResumeTest, ALeftoverShorterFileIsContinuedALongerOneReplaced) {
  Sandbox::writeFile(ftpRoot_ / "short.pgz", package_);
  Sandbox::writeFile(ftpRoot_ / "long.pgz", package_);
  Sandbox::writeFile(game_ / "short.pgz", std::vector<uint8_t>(package_.begin(), package_.begin() + 12345));
  std::vector<uint8_t> longer = package_;
  longer.resize(package_.size() + 100, 'x');
  Sandbox::writeFile(game_ / "long.pgz", longer);
  Serve({});
  ASSERT_TRUE(transport_.DownloadToFile("short.pgz"));
  ASSERT_TRUE(transport_.DownloadToFile("long.pgz"));
  EXPECT_EQ(Local("short.pgz"), package_);
  EXPECT_EQ(Local("long.pgz"), package_);
  const std::vector<std::string> commands = Commands();
  EXPECT_EQ(CountOf(commands, "REST 12345"), 1u);
  EXPECT_EQ(CountOf(commands, "RETR long.pgz"), 1u);
  for (const std::string& command : commands)
    EXPECT_NE(command.rfind("REST", 0) == 0 && command != "REST 12345", true) << command;
  EXPECT_EQ(reporter_.Count("short.pgz: resuming..."), 1u);
  EXPECT_EQ(reporter_.Count("long.pgz: resuming..."), 0u);
}

// --- Downloading to a file -----------------------------------------------

TEST_F(PatchTransportTest, DownloadToFileWritesTheExactFileAndReportsItsFirstAndLastPiece) {
  auto content = Pattern(2500);
  Sandbox::writeFile(ftpRoot_ / "pack 1.pgz", content);
  ServeFtp();
  ASSERT_TRUE(transport_.DownloadToFile("pack 1.pgz"));
  EXPECT_EQ(Local("pack 1.pgz"), content);
  EXPECT_TRUE(transport_.HasCompleteLocalCopy("pack 1.pgz"));
  // The piece between comes within 50 ms and 64 KiB of the first: not reported.
  const std::vector<std::string> statuses = {"pack 1.pgz: starting download...", "pack 1.pgz - 1024/2500",
                                             "pack 1.pgz - 2500/2500"};
  EXPECT_EQ(reporter_.statuses, statuses);
  EXPECT_EQ(reporter_.progress, (std::vector<float>{40, 100}));
}

TEST_F(PatchTransportTest, DownloadToFileOfZeroBytesMakesAnEmptyFileWithoutProgress) {
  Sandbox::writeFile(ftpRoot_ / "zero.pgz", std::string());
  Sandbox::writeFile(game_ / "zero.pgz", "old content");
  ServeFtp();
  ASSERT_TRUE(transport_.DownloadToFile("zero.pgz"));
  EXPECT_TRUE(LocalExists("zero.pgz"));
  EXPECT_TRUE(Local("zero.pgz").empty());
  EXPECT_TRUE(reporter_.progress.empty());
}

// A download that ends early fails, and the partial file stays so that its
// wrong size makes the next pass fetch it again.
TEST_F(PatchTransportTest, ShortDownloadToFileFailsAndKeepsThePartialFile) {
  Sandbox::writeFile(ftpRoot_ / "p.pgz", Pattern(20000));
  ServeFtp({"--drop-after", "5000"});
  EXPECT_FALSE(transport_.DownloadToFile("p.pgz"));
  EXPECT_EQ(Local("p.pgz").size(), 5000u);
  EXPECT_FALSE(transport_.HasCompleteLocalCopy("p.pgz"));
}

TEST_F(PatchTransportTest, DownloadToFileFailsWhenTheServerListedADifferentSize) {
  Sandbox::writeFile(ftpRoot_ / "short.pgz", Pattern(1000));
  Sandbox::writeFile(ftpRoot_ / "long.pgz", Pattern(50000));
  // Listed larger than the file (the server ends cleanly), and smaller.
  ServeFtpListing({{"short.pgz", 4000}, {"long.pgz", 3000}});
  EXPECT_FALSE(transport_.DownloadToFile("short.pgz"));
  EXPECT_EQ(Local("short.pgz").size(), 1000u);
  EXPECT_FALSE(transport_.DownloadToFile("long.pgz"));
  // Cut off right after the first piece past the listed size.
  EXPECT_GT(Local("long.pgz").size(), 3000u);
  EXPECT_LE(Local("long.pgz").size(), 3000u + PatchTransport::kFilePieceSize);
  EXPECT_FALSE(transport_.HasCompleteLocalCopy("long.pgz"));
}

TEST_F(PatchTransportTest, MissingRemoteFileLeavesTheLocalCopyAlone) {
  ServeFtpListing({{"gone.pgz", 10}});
  Sandbox::writeFile(game_ / "gone.pgz", "keep me");
  EXPECT_FALSE(transport_.DownloadToFile("gone.pgz"));
  EXPECT_EQ(Local("gone.pgz"), std::vector<uint8_t>({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
}

TEST_F(PatchTransportTest, NamesThatLeaveTheGameDirectoryAreRefused) {
  ServeFtpListing({{"../escape.pgz", 4}, {"a/b.pgz", 4}, {"..", 4}, {"c\\d.pgz", 4}});
  for (const char* name : {"../escape.pgz", "a/b.pgz", "..", "c\\d.pgz", ""}) {
    EXPECT_FALSE(transport_.DownloadToFile(name)) << name;
    EXPECT_FALSE(transport_.HasCompleteLocalCopy(name)) << name;
    EXPECT_FALSE(transport_.LoadLocalArchivePatch(name)) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(game_.path().parent_path() / "escape.pgz"));
  EXPECT_EQ(GameDirEntries(), 0u);
}

TEST_F(PatchTransportTest, HasCompleteLocalCopyComparesWithTheListedSize) {
  ServeFtpListing({{"a.pgz", 3}, {"b.pgz", 4}, {"zero.pgz", 0}});
  Sandbox::writeFile(game_ / "a.pgz", "abc");
  Sandbox::writeFile(game_ / "b.pgz", "abc");
  Sandbox::writeFile(game_ / "unlisted.pgz", "abc");
  EXPECT_TRUE(transport_.HasCompleteLocalCopy("a.pgz"));
  EXPECT_FALSE(transport_.HasCompleteLocalCopy("b.pgz"));
  EXPECT_FALSE(transport_.HasCompleteLocalCopy("zero.pgz"));  // no local file
  EXPECT_FALSE(transport_.HasCompleteLocalCopy("unlisted.pgz"));
  EXPECT_EQ(transport_.listing().size(), 3u);
}

// --- Archive patches into memory ------------------------------------------

TEST_F(PatchTransportTest, DownloadArchivePatchOpensAndRegistersIt) {
  auto image = ArchivePatch(3, 20000);
  Sandbox::writeFile(ftpRoot_ / "7.dpp", image);
  ServeFtp();
  ASSERT_TRUE(transport_.DownloadArchivePatch("7.dpp"));
  ASSERT_EQ(loaded_.size(), 1u);
  EXPECT_EQ(loaded_[0]->entryCount(), 3u);
  EXPECT_EQ(Held(*loaded_[0]), image);
  EXPECT_FALSE(LocalExists("7.dpp"));  // never written to disk
  EXPECT_EQ(reporter_.statuses.front(), "7.dpp: starting download...");
  EXPECT_EQ(reporter_.statuses[1], "7.dpp - 4096/" + std::to_string(image.size()));
  EXPECT_EQ(reporter_.progress.back(), 100.0f);

  // Registered with the main archive: merging brings its entries in.
  Sandbox::writeFile(game_ / "main.dpk", ArchivePatch(0));
  ASSERT_TRUE(mainArchive_.openForUpdate("main.dpk"));
  ASSERT_TRUE(mainArchive_.merge());
  EXPECT_EQ(mainArchive_.entryCount(), 3u);
}

// Large patches have their memory faulted in by a helper thread while the
// transfer writes into it; the bytes must arrive untouched.
TEST_F(PatchTransportTest, LargeArchivePatchArrivesIntact) {
  auto image = ArchivePatch(5, 4u << 20);
  ASSERT_GT(image.size(), 16u << 20);
  Sandbox::writeFile(ftpRoot_ / "big.dpp", image);
  ServeFtp();
  ASSERT_TRUE(transport_.DownloadArchivePatch("big.dpp"));
  ASSERT_EQ(loaded_.size(), 1u);
  EXPECT_TRUE(Held(*loaded_[0]) == image);
  EXPECT_EQ(loaded_[0]->entryCount(), 5u);
}

TEST_F(PatchTransportTest, ArchivePatchDownloadFailuresLoadNothing) {
  auto image = ArchivePatch(2, 20000);
  Sandbox::writeFile(ftpRoot_ / "short.dpp", image);
  Sandbox::writeFile(ftpRoot_ / "long.dpp", image);
  Sandbox::writeFile(ftpRoot_ / "garbage.dpp", Pattern(5000));
  Sandbox::writeFile(ftpRoot_ / "dropped.dpp", image);
  const uint64_t size = image.size();
  ServeFtpListing({{"short.dpp", size + 1}, {"long.dpp", size - 100}, {"garbage.dpp", 5000}, {"dropped.dpp", size}},
                  {"--drop-after", "4500", "--fault-files", "dropped.dpp"});
  for (const char* name : {"short.dpp", "long.dpp", "garbage.dpp", "dropped.dpp", "unlisted.dpp"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(transport_.DownloadArchivePatch(name));
  }
  EXPECT_TRUE(loaded_.empty());
  // The transfer that grew past its listed size was abandoned without taking
  // in the piece that crossed it.
  for (const std::string& status : reporter_.statuses) {
    EXPECT_NE(status.rfind("long.dpp - " + std::to_string(size), 0), 0u) << status;
  }
}

TEST_F(PatchTransportTest, LoadLocalArchivePatchNeedsListedSizeAndValidArchive) {
  auto image = ArchivePatch(2, 30000);
  Sandbox::writeFile(game_ / "ok.dpp", image);
  Sandbox::writeFile(game_ / "wrongsize.dpp", image);
  Sandbox::writeFile(game_ / "garbage.dpp", Pattern(image.size()));
  const uint64_t size = image.size();
  ServeFtpListing({{"ok.dpp", size}, {"wrongsize.dpp", size + 1}, {"garbage.dpp", size}, {"absent.dpp", size}});
  EXPECT_FALSE(transport_.LoadLocalArchivePatch("wrongsize.dpp"));
  EXPECT_FALSE(transport_.LoadLocalArchivePatch("garbage.dpp"));
  EXPECT_FALSE(transport_.LoadLocalArchivePatch("absent.dpp"));
  EXPECT_TRUE(loaded_.empty());
  reporter_.statuses.clear();
  ASSERT_TRUE(transport_.LoadLocalArchivePatch("ok.dpp"));
  ASSERT_EQ(loaded_.size(), 1u);
  EXPECT_EQ(Held(*loaded_[0]), image);
  // Read in 10240-byte pieces, the last one shorter.
  ASSERT_FALSE(reporter_.statuses.empty());
  EXPECT_EQ(reporter_.statuses[0], "ok.dpp - 10240/" + std::to_string(size));
  EXPECT_EQ(reporter_.statuses.back(), "ok.dpp - " + std::to_string(size) + "/" + std::to_string(size));
}

// --- HTTP fetches of the web folder ----------------------------------------

class HttpFetchTest : public PatchTransportTest {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(webRoot_ / "patch");
    Sandbox::writeFile(game_ / "patch2.txt", "old list\n");
  }
  std::string Old() { return "old list\n"; }
  std::string LocalText(const std::string& name) {
    auto bytes = Local(name);
    return std::string(bytes.begin(), bytes.end());
  }
  bool Fetch(const char* file = "patch2.txt") {
    return transport_.HttpFetch(http_->hostPort().c_str(), "/patch", file);
  }
};

TEST_F(HttpFetchTest, StoresTheServersCopy) {
  std::string list(3000, 'x');
  Sandbox::writeFile(webRoot_ / "patch" / "patch2.txt", list);
  ServeHttp();
  ASSERT_TRUE(Fetch());
  EXPECT_EQ(LocalText("patch2.txt"), list);
  EXPECT_EQ(reporter_.statuses.back(), "patch2.txt - 3000/3000");
  EXPECT_EQ(GameDirEntries(), 1u);  // no temporary file left behind
}

TEST_F(HttpFetchTest, EmptyBodyGivesAnEmptyFile) {
  Sandbox::writeFile(webRoot_ / "patch" / "patch2.txt", std::string());
  ServeHttp();
  ASSERT_TRUE(Fetch());
  EXPECT_EQ(LocalText("patch2.txt"), "");
  EXPECT_TRUE(reporter_.progress.empty());
}

// A failed or partial transfer never replaces the previous copy.
TEST_F(HttpFetchTest, FailedTransfersKeepThePreviousCopy) {
  Sandbox::writeFile(webRoot_ / "patch" / "patch2.txt", std::string(5000, 'n'));
  // (A stalled body fails the same way; the client's own tests cover it.)
  const std::vector<std::vector<std::string>> faults = {{"--no-length"}, {"--drop-after", "1500"}};
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault[0]);
    ServeHttp(fault);
    EXPECT_FALSE(Fetch());
    EXPECT_EQ(LocalText("patch2.txt"), Old());
    EXPECT_EQ(GameDirEntries(), 1u);
  }
  std::string closed = "127.0.0.1:" + std::to_string(ClosedLoopbackPort());
  EXPECT_FALSE(transport_.HttpFetch(closed.c_str(), "/patch", "patch2.txt"));
  EXPECT_EQ(LocalText("patch2.txt"), Old());
}

// The web folder closes itself with whatever page it serves: an error page
// that announces its length is stored like any other copy (the session then
// reads it), but the fetch reports the error status.
TEST_F(HttpFetchTest, ErrorPageWithLengthIsStoredButReportedAsFailure) {
  ServeHttp();
  EXPECT_FALSE(Fetch("patch_allow.txt"));
  EXPECT_NE(LocalText("patch_allow.txt").find("404"), std::string::npos);
  EXPECT_EQ(LocalText("patch2.txt"), Old());
}

TEST_F(HttpFetchTest, OverlongUrlAndUnsafeNamesAreRefused) {
  ServeHttp();
  std::string longDirectory = "/" + std::string(1100, 'd');
  EXPECT_FALSE(transport_.HttpFetch(http_->hostPort().c_str(), longDirectory.c_str(), "patch2.txt"));
  EXPECT_FALSE(transport_.HttpFetch(http_->hostPort().c_str(), "/patch", "../patch2.txt"));
  EXPECT_EQ(LocalText("patch2.txt"), Old());
}

}  // namespace
