#include "session/PatchSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "archive/ArchiveBuilder.h"
#include "archive/ArchiveFile.h"
#include "archive/ArchiveKey.h"
#include "archive/FileArchiveSource.h"
#include "package/PackageWriter.h"
#include "tests/session/RecordingLink.h"
#include "tests/support/Sandbox.h"
#include "tests/transport/FakeNetworkClient.h"
#include "transport/PatchTransport.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

class RecordingLauncher : public ProcessLauncher {
 public:
  explicit RecordingLauncher(std::vector<std::string>& launched) : launched_(launched) {}
  bool Launch(const std::string& commandLine) override {
    launched_.push_back(commandLine);
    return false;  // as if the game were missing: the session ignores it
  }

 private:
  std::vector<std::string>& launched_;
};

Bytes ArchiveImage(const std::vector<std::pair<std::string, std::string>>& files) {
  ArchiveBuilder builder;
  for (const auto& [name, content] : files) builder.add(ArchiveBuilder::deflated(name, content));
  Bytes image;
  EXPECT_TRUE(builder.build(image));
  return image;
}

Bytes PackageImage(const fs::path& scratch, const std::vector<PackageRecord>& records) {
  EXPECT_TRUE(PackageWriter::WriteRecords(scratch, records));
  Bytes bytes = Sandbox::readFile(scratch);
  fs::remove(scratch);
  return bytes;
}

// The names of the main archive's entries.
// The session keeps the archive open (and locked) until it is destroyed.
std::vector<std::string> ArchiveNames(const fs::path& path) {
  FileArchiveSource source;
  if (!source.openForRead(path.string())) return {};
  ArchiveFile archive;
  if (!archive.open(&source)) return {};
  std::vector<std::string> names;
  for (const ArchiveEntry& entry : archive.entries()) names.push_back(entry.key.name);
  std::sort(names.begin(), names.end());
  return names;
}

// One pass of the session (service type 1, region 0) against a scripted
// network, in a sandbox that stands for the game directory.
class PatchPass : public testing::Test {
 public:
  static constexpr const char* kWebDir = "http://web.test/dunpatch2/";

  void SetUp() override {
    auto fake = std::make_unique<FakeNetworkClient>();
    net = fake.get();
    PatchSession::Setup setup;
    setup.serviceType = 1;
    setup.region = 0;
    setup.hosts = HostOverrides{"web.test", "ftp.test", "site.test"};
    setup.network = std::move(fake);
    setup.launcher = std::make_unique<RecordingLauncher>(launched);
    session = std::make_unique<PatchSession>(std::move(setup));
    session->SetLink(&link);
    // A valid, empty main archive to merge into.
    Sandbox::writeFile(box / "ddata.dpk", ArchiveImage({}));
  }

  // A fresh game directory and session, for table cases.
  void Reset() {
    for (const auto& entry : fs::directory_iterator(box.path())) fs::remove_all(entry.path());
    link = RecordingLink();
    launched.clear();
    SetUp();
  }

  void Page(const std::string& file, const std::string& text, long status = 200) {
    net->AddHttpPage(kWebDir + file, text, status);
  }
  void Allow(const std::string& text) { Page("patch_allow.txt", text); }
  void List(const std::string& text) { Page("patch2.txt", text); }
  void Level(uint32_t level) {
    Sandbox::writeFile(box / "dpatch.inf", Bytes{uint8_t(level), uint8_t(level >> 8), 0, 0});
  }
  std::optional<uint32_t> StoredLevel() {
    if (!fs::exists(box / "dpatch.inf")) return std::nullopt;
    Bytes bytes = Sandbox::readFile(box / "dpatch.inf");
    if (bytes.size() != 4) return 0xFFFFFFFF;
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | uint32_t(bytes[3]) << 24;
  }
  void AddPackage(const std::string& name, const std::vector<PackageRecord>& records) {
    net->AddFtpFile(name, PackageImage(box / "scratch.pgz", records));
  }

  Sandbox box;
  ScopedChdir here{box.path()};
  FakeNetworkClient* net = nullptr;
  RecordingLink link;
  std::vector<std::string> launched;
  std::unique_ptr<PatchSession> session;
};

TEST_F(PatchPass, FullPassAppliesPackagesAndArchivePatchesInListOrder) {
  Allow("allow");
  // Out of order in the file, and entry 1 is older than the local level.
  List("3 c.dpp\n2 b.pgz\n1 old.pgz\n2 a.pgz 1\n");
  Level(1);
  net->AddFtpFile("c.dpp", ArchiveImage({{"sprite\\c.spr", "ccc"}}));
  AddPackage("b.pgz", {PackageRecord::Directory("data"), PackageRecord::File("data\\b.txt", "bbb"),
                       PackageRecord::End()});
  AddPackage("a.pgz", {PackageRecord::File("a.txt", "aaa"), PackageRecord::End()});
  net->AddFtpFile("old.pgz", "never fetched");

  session->Run();

  EXPECT_TRUE(session->finished());
  EXPECT_EQ(net->CountCalls("Retrieve old.pgz"), 0u);
  // b.pgz (2, sub 0) before a.pgz (2, sub 1) before c.dpp (3).
  std::vector<std::string> starts;
  for (const std::string& line : link.Only("status: ")) {
    if (line.find("starting download") != std::string::npos) starts.push_back(line);
  }
  EXPECT_EQ(starts, (std::vector<std::string>{"status: b.pgz: starting download...",
                                              "status: a.pgz: starting download...",
                                              "status: c.dpp: starting download..."}));
  EXPECT_EQ(Sandbox::readFile(box / "data" / "b.txt"), (Bytes{'b', 'b', 'b'}));
  EXPECT_EQ(Sandbox::readFile(box / "a.txt"), (Bytes{'a', 'a', 'a'}));
  EXPECT_FALSE(fs::exists(box / "b.pgz"));  // decompressed and deleted
  EXPECT_FALSE(fs::exists(box / "b"));      // intermediate removed after a download
  EXPECT_FALSE(fs::exists(box / "c.dpp"));  // archive patches never touch the disk
  EXPECT_EQ(net->connectedHost, "ftp.test");
  EXPECT_EQ(net->currentDirectory, "/pub/morvane/DunPatch");
  session->LaunchGame();
  EXPECT_EQ(launched, (std::vector<std::string>{"dunexe.exe 1qxv1 1wbo1"}));
  session.reset();  // net is gone from here on
  EXPECT_EQ(ArchiveNames(box / "ddata.dpk"), (std::vector<std::string>{"sprite\\c.spr"}));
  EXPECT_EQ(StoredLevel(), 3u);

  // The pass ends: notice first, then the finish in its fixed order.
  EXPECT_EQ(link.Only("notice: "), (std::vector<std::string>{"notice: http://site.test/gamenotice/Dunmere.html"}));
  ASSERT_GE(link.events.size(), 3u);
  EXPECT_EQ(link.events[link.events.size() - 2], "start: enabled");
  EXPECT_EQ(link.events.back(), "status: Finished patching!");
  EXPECT_TRUE(link.Has("status: Connecting to patch server..."));
  EXPECT_TRUE(link.Has("status: Finished downloading patches."));
  EXPECT_TRUE(link.Has("progress: 100"));
}

TEST_F(PatchPass, CompleteLocalCopiesAreUsedInsteadOfDownloads) {
  Allow("allow");
  List("1 p.dpp\n2 q.pgz\n");
  Bytes patch = ArchiveImage({{"p.txt", "ppp"}});
  net->AddFtpFile("p.dpp", patch);
  Sandbox::writeFile(box / "p.dpp", patch);
  AddPackage("q.pgz", {PackageRecord::File("q.txt", "qqq"), PackageRecord::End()});
  Sandbox::writeFile(box / "q.pgz", net->ftpFiles["q.pgz"]);

  session->Run();

  EXPECT_TRUE(session->finished());
  EXPECT_EQ(net->CountCalls("Retrieve"), 0u);
  session.reset();
  EXPECT_EQ(ArchiveNames(box / "ddata.dpk"), (std::vector<std::string>{"p.txt"}));
  EXPECT_EQ(Sandbox::readFile(box / "q.txt"), (Bytes{'q', 'q', 'q'}));
  EXPECT_TRUE(fs::exists(box / "q"));  // a local copy keeps its intermediate file
  EXPECT_EQ(StoredLevel(), 2u);
}

TEST_F(PatchPass, NothingNewerFinishesWithoutConnecting) {
  struct Case {
    const char* name;
    const char* list;  // nullptr: no patch list anywhere
    uint32_t level;
  };
  const Case cases[] = {
      {"level equal to the newest", "3 a.pgz\n5 b.pgz\n", 5},
      {"level above the newest", "3 a.pgz\n", 9},
      {"no patch list", nullptr, 0},
  };
  for (const auto& [name, list, level] : cases) {
    SCOPED_TRACE(name);
    Reset();
    Allow("allow");
    if (list != nullptr) {
      List(list);
    } else {
      net->httpPages["http://web.test/dunpatch2/patch2.txt"] = FakeNetworkClient::HttpPage{};
      net->httpPages["http://web.test/dunpatch2/patch2.txt"].sendLength = false;
    }
    Level(level);
    session->Run();
    EXPECT_TRUE(session->finished());
    EXPECT_EQ(net->CountCalls("ConnectFtp"), 0u);
    EXPECT_EQ(StoredLevel(), level);
    EXPECT_EQ(link.events.back(), "status: Finished patching!");
    EXPECT_TRUE(link.Has("start: enabled"));
  }
}

TEST_F(PatchPass, AccessCheckDecidesOnTheFirstFourBytes) {
  struct Case {
    const char* allow;
    bool admitted;
  };
  const Case cases[] = {
      {"deny", false},   {"deny\r\nclosed for maintenance", false},
      {"Deny", true},    {" deny", true},
      {"allow", true},
  };
  for (const auto& [allow, admitted] : cases) {
    SCOPED_TRACE(allow);
    Reset();
    Allow(allow);
    List("");
    session->Run();
    EXPECT_EQ(session->finished(), admitted);
    if (admitted) {
      EXPECT_EQ(link.Only("notice: "), (std::vector<std::string>{"notice: http://site.test/gamenotice/Dunmere.html"}));
    } else {
      ASSERT_GE(link.events.size(), 2u);
      EXPECT_EQ(std::vector<std::string>(link.events.end() - 2, link.events.end()),
                (std::vector<std::string>{"notice: http://site.test/gamenotice/ServerClose.html", "progress: 100"}));
      EXPECT_EQ(net->CountCalls("HttpGet"), 1u);  // the patch list is not fetched
    }
  }
}

// Every way the pass stops: what the user sees, and that neither Start nor
// the state file move.
TEST_F(PatchPass, FailuresStopThePassAndKeepTheLevel) {
  struct Case {
    const char* name;
    std::function<void(PatchPass&)> arrange;
    std::vector<std::string> lastEvents;
  };
  const Case cases[] = {
      {"allow file cannot be fetched or found",
       [](PatchPass& t) {
         t.net->httpPages[std::string(kWebDir) + "patch_allow.txt"].sendLength = false;
       },
       {}},
      {"allow file shorter than four bytes", [](PatchPass& t) { t.Allow("den"); },
       {"box: Morvane | webfolder access error[check the web folder limit]"}},
      {"ftp connection fails", [](PatchPass& t) { t.net->failConnect = true; },
       {"status: Connecting to patch server...", "box: Error | Cannot connect to the ftp server."}},
      {"name listed only in another letter case",
       [](PatchPass& t) {
         t.net->listing.clear();
         t.net->listing.push_back({"A.PGZ", 10});
       },
       {"status: a.pgz: ERROR, not a dpp or pgz file!"}},
      {"package download drops",
       [](PatchPass& t) { t.net->ftpDropAfter["a.pgz"] = 5; },
       {"status: a.pgz: ERROR, not a dpp or pgz file!"}},
      {"archive patch download drops",
       [](PatchPass& t) { t.net->ftpDropAfter["b.dpp"] = 50; },
       {"status: b.dpp: ERROR, not a dpp or pgz file!"}},
      {"archive patch is not an archive",
       [](PatchPass& t) {
         t.net->ftpFiles["b.dpp"].assign(100, 'x');
         t.net->SetListedSize("b.dpp", 100);
       },
       {"status: b.dpp: ERROR, not a dpp or pgz file!"}},
      {"package is damaged",
       [](PatchPass& t) {
         // No end record.
         t.net->ftpFiles["c.pgz"] = PackageImage(t.box / "scratch.pgz", {PackageRecord::File("c.txt", "ccc")});
         t.net->SetListedSize("c.pgz", t.net->ftpFiles["c.pgz"].size());
       },
       {"status: c.pgz ?? ?? ??? ??????."}},
      {"main archive cannot be opened",
       [](PatchPass& t) { Sandbox::writeFile(t.box / "ddata.dpk", std::string("not an archive at all, sorry")); },
       {"box: Error | ?? ?? ??"}},
  };
  for (const auto& [name, arrange, lastEvents] : cases) {
    SCOPED_TRACE(name);
    Reset();
    Allow("allow");
    List("2 a.pgz\n3 b.dpp\n4 c.pgz\n");
    Level(1);
    AddPackage("a.pgz", {PackageRecord::File("a.txt", "aaa"), PackageRecord::End()});
    net->AddFtpFile("b.dpp", ArchiveImage({{"b.txt", "bbb"}}));
    AddPackage("c.pgz", {PackageRecord::File("c.txt", "ccc"), PackageRecord::End()});
    arrange(*this);

    session->Run();

    EXPECT_FALSE(session->finished());
    EXPECT_FALSE(link.Has("start: enabled"));
    EXPECT_EQ(StoredLevel(), 1u);
    if (lastEvents.empty()) {
      EXPECT_TRUE(link.events.empty());
    } else {
      ASSERT_GE(link.events.size(), lastEvents.size());
      std::vector<std::string> tail(link.events.end() - static_cast<long>(lastEvents.size()), link.events.end());
      EXPECT_EQ(tail, lastEvents);
    }
    session->LaunchGame();
    EXPECT_TRUE(launched.empty());
  }
}

TEST_F(PatchPass, OnlyEntriesNewerThanTheLevelAreHandled) {
  Allow("allow");
  List("3 three.pgz\n5 five.pgz\n");
  Level(4);
  AddPackage("three.pgz", {PackageRecord::File("three.txt", "3"), PackageRecord::End()});
  AddPackage("five.pgz", {PackageRecord::File("five.txt", "5"), PackageRecord::End()});
  session->Run();
  EXPECT_TRUE(session->finished());
  EXPECT_EQ(net->CountCalls("Retrieve three.pgz"), 0u);
  EXPECT_TRUE(fs::exists(box / "five.txt"));
  EXPECT_EQ(StoredLevel(), 5u);
}

TEST_F(PatchPass, NonPackageFilesAreDownloadedAndCountAsApplied) {
  Allow("allow");
  List("1 x.tar.dpp\n7\n");  // the bare 7 raises the newest level
  net->AddFtpFile("x.tar.dpp", "plain bytes");
  session->Run();
  EXPECT_TRUE(session->finished());
  const std::string text = "plain bytes";
  EXPECT_EQ(Sandbox::readFile(box / "x.tar.dpp"), Bytes(text.begin(), text.end()));
  EXPECT_EQ(StoredLevel(), 7u);
}

TEST(Compaction, AskedOnlyWhenMoreThanAFifthAndMoreThan20MiBAreFree) {
  const std::tuple<uint32_t, uint32_t, bool> cases[] = {
      {20971520, 20971520, false},     // exactly 20 MiB never qualifies
      {20971520, 0, false},
      {20971521, 104857604, true},     // 5 x wasted = 104857605 > size
      {20971521, 104857605, false},    // not more than a fifth
      {0xFFFFFFFF, 0xFFFFFFFF, true},  // the product needs 64 bits
      {0, 0, false},
  };
  for (const auto& [wasted, size, asked] : cases) {
    EXPECT_EQ(PatchSession::CompactionWorthwhile(wasted, size), asked) << wasted << " of " << size;
  }
}

// A main archive with 26 MiB of free space at its end (a sparse tail).
void WriteWastefulArchive(const fs::path& path) {
  Sandbox::writeFile(path, ArchiveImage({{"keep.txt", "kept"}}));
  fs::resize_file(path, 26u << 20);
}

TEST_F(PatchPass, CompactionQuestionAnsweredYesOrNo) {
  for (bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "yes" : "no");
    Reset();
    WriteWastefulArchive(box / "ddata.dpk");
    link.answerYes = yes;
    Allow("allow");
    List("1 new.dpp\n");
    net->AddFtpFile("new.dpp", ArchiveImage({{"new.txt", "new"}}));

    session->Run();

    EXPECT_TRUE(session->finished());
    EXPECT_TRUE(link.Has("question: Error | 20% 이상 공간이 낭비되고 있습니다. 팩을 새로 만드시겠습니까..?"));
    EXPECT_EQ(StoredLevel(), 1u);
    session.reset();
    EXPECT_EQ(ArchiveNames(box / "ddata.dpk"), (std::vector<std::string>{"keep.txt", "new.txt"}));
    EXPECT_FALSE(fs::exists(box / "tmpdata.dpk"));
    if (yes) {
      EXPECT_LT(fs::file_size(box / "ddata.dpk"), 4096u);
    } else {
      EXPECT_GE(fs::file_size(box / "ddata.dpk"), 26u << 20);
    }
  }
}

TEST_F(PatchPass, NoCompactionQuestionForALeanArchive) {
  Allow("allow");
  List("1 new.dpp\n");
  net->AddFtpFile("new.dpp", ArchiveImage({{"new.txt", "new"}}));
  session->Run();
  EXPECT_TRUE(session->finished());
  EXPECT_TRUE(link.Only("question: ").empty());
}

TEST_F(PatchPass, StatusIsDroppedWhileThePanelDoesNotExist) {
  link.panelExists = false;
  Allow("allow");
  List("");
  session->Run();
  EXPECT_TRUE(session->finished());
  EXPECT_TRUE(link.Only("status: ").empty());
  EXPECT_EQ(session->statusPanel().Text(), "");
  EXPECT_TRUE(link.Has("start: enabled"));
}

// Every piece reaches the front end as numbers, with the line the panel shows
// for them and then its percentage; nothing has to be read back from a text.
TEST_F(PatchPass, TransfersReachTheLinkAsNumbersWithTheirLine) {
  Allow("allow");
  List("1 p.dpp\n");
  std::string content(20000, ' ');
  uint32_t seed = 1;
  for (char& c : content) c = static_cast<char>('a' + ((seed = seed * 1103515245u + 12345u) >> 16) % 26);
  const Bytes image = ArchiveImage({{"p.txt", content}});
  ASSERT_GT(image.size(), 2 * PatchTransport::kArchivePieceSize);
  net->AddFtpFile("p.dpp", image);
  session->Run();
  ASSERT_TRUE(session->finished());

  std::vector<RecordingLink::Transfer> patch;
  for (const RecordingLink::Transfer& transfer : link.transfers) {
    const std::string line =
        transfer.name + " - " + std::to_string(transfer.done) + "/" + std::to_string(transfer.expected);
    EXPECT_EQ(transfer.line, line);
    auto at = std::find(link.events.begin(), link.events.end(), "status: " + line);
    ASSERT_NE(at, link.events.end()) << line;
    ASSERT_NE(at + 1, link.events.end());
    EXPECT_EQ(*(at + 1), "progress: " + std::to_string(transfer.done * 100 / transfer.expected)) << line;
    if (transfer.name == "p.dpp") patch.push_back(transfer);
  }
  EXPECT_EQ(link.transfers.front().name, "patch_allow.txt");
  EXPECT_EQ(link.transfers.front().done, 5u);
  ASSERT_FALSE(patch.empty());
  EXPECT_EQ(patch.front().done, PatchTransport::kArchivePieceSize);
  EXPECT_EQ(patch.back().done, image.size());
  EXPECT_EQ(patch.back().expected, image.size());
}

}  // namespace
