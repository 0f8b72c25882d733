/*
 * Drives PatchSession through whole passes against a scripted network, in a sandbox that is also
 * the working directory. A pass fetches the allow file and the patch list over HTTP, and connects
 * by FTP only when some listed level is above the stored one. It unpacks .pgz packages, merges
 * .dpp archive patches into ddata.dpk, may ask about a compaction, and records the newest level in
 * dpatch.inf. RecordingLink captures what the front end is told: its event strings, stops, box
 * reasons, warnings and transfers. Setup seams for file I/O, free disk space and the launcher let
 * cases inject read-only files, full disks and watchers. Further tests call VerifyArchive,
 * RepairArchive, CompactionWorthwhile and WritableArchive::mergeGrowth directly.
 */
#include "session/PatchSession.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/mount.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "archive/ArchiveBuilder.h"
#include "archive/ArchiveFile.h"
#include "archive/ArchiveKey.h"
#include "archive/FileArchiveSource.h"
#include "archive/MemoryArchiveFile.h"
#include "archive/WritableArchive.h"
#include "package/PackageWriter.h"
#include "tests/support/FakeNetworkClient.h"
#include "tests/support/FaultInjectingFileIo.h"
#include "tests/support/PassRig.h"
#include "tests/support/RecordingLauncher.h"
#include "tests/support/RecordingLink.h"
#include "tests/support/Sandbox.h"
#include "tests/support/TestData.h"
#include "transport/PatchTransport.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// Writes the records through PackageWriter into a scratch file and returns its bytes. The scratch
// file is then deleted, so it never shows up among the game directory's entries.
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
  // Any failure gives an empty list, so a missing or unreadable archive looks like an empty one to
  // the callers.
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
  // The base URL under which Page registers the web files.
  static constexpr const char* kWebDir = "http://web.test/dunpatch2/";

  void SetUp() override {
    // Given net, this fills in the fake network client. The session then owns that client, which
    // is why net dangles once the session is destroyed.
    PatchSession::Setup setup = ScriptedPassSetup(net);
    // As if the game were missing: the session ignores it.
    setup.launcher = std::make_unique<RecordingLauncher>(launched, false);
    // Read only here, so a case that needs a seam must set io or freeBytes before calling Reset.
    setup.fileIo = io;
    setup.freeBytes = freeBytes;
    session = std::make_unique<PatchSession>(std::move(setup));
    // Events are recorded only from here on. The archive written next stands for the game's own
    // file.
    session->SetLink(&link);
    // A valid, empty main archive to merge into.
    Sandbox::writeFile(box / "ddata.dpk", ArchiveImage({}));
  }

  // A fresh game directory and session, for table cases.
  void Reset() {
    // Empties the sandbox but keeps the directory, which is still the working directory. Link and
    // launch records are cleared before SetUp builds a new network and session.
    for (const auto& entry : fs::directory_iterator(box.path())) fs::remove_all(entry.path());
    link = RecordingLink();
    launched.clear();
    SetUp();
  }

  void Page(const std::string& file, const std::string& text, long status = 200) {
    // Each page is keyed by its full URL, so the status lets a case answer with an error page.
    net->AddHttpPage(kWebDir + file, text, status);
  }
  void Allow(const std::string& text) { Page("patch_allow.txt", text); }
  void List(const std::string& text) { Page("patch2.txt", text); }
  void Level(uint32_t level) {
    // Only the low 16 bits are written and the high two bytes are zero, so Level(3) writes 03 00
    // 00 00.
    Sandbox::writeFile(box / "dpatch.inf", Bytes{uint8_t(level), uint8_t(level >> 8), 0, 0});
  }
  // Reads back the level file. An absent value lets callers tell an unreadable file from level 0.
  std::optional<uint32_t> StoredLevel() { return ::StoredLevel(box / "dpatch.inf"); }
  void AddPackage(const std::string& name, const std::vector<PackageRecord>& records) {
    net->AddFtpFile(name, PackageImage(box / "scratch.pgz", records));
  }

  Sandbox box;
  ScopedChdir here{box.path()};
  FakeNetworkClient* net = nullptr;
  RecordingLink link;
  std::vector<std::string> launched;
  std::unique_ptr<PatchSession> session;
  // Passed to the session at SetUp; the seam's object must outlive the session that uses it.
  FileIo* io = nullptr;  // the session's file seam; null: the system's
  // The disk's free space as the session sees it; null: the real one.
  std::function<std::optional<uint64_t>(const std::string&)> freeBytes;
};

TEST_F(PatchPass, FullPassAppliesPackagesAndArchivePatchesInListOrder) {
  Allow("allow");
  // Out of order in the file, and entry 1 is older than the local level.
  List("3 c.dpp\n2 b.pgz\n1 old.pgz\n2 a.pgz 1\n");
  Level(1);
  net->AddFtpFile("c.dpp", ArchiveImage({{"sprite\\c.spr", "ccc"}}));
  AddPackage("b.pgz",
             {PackageRecord::Directory("data"), PackageRecord::File("data\\b.txt", "bbb"), PackageRecord::End()});
  AddPackage("a.pgz", {PackageRecord::File("a.txt", "aaa"), PackageRecord::End()});
  net->AddFtpFile("old.pgz", "never fetched");

  session->Run();

  EXPECT_TRUE(session->finished());
  // Level 1 is not above the stored level 1, so old.pgz is never asked for.
  EXPECT_EQ(net->CountCalls("Retrieve old.pgz"), 0u);
  // b.pgz (2, sub 0) before a.pgz (2, sub 1) before c.dpp (3).
  std::vector<std::string> starts;
  for (const std::string& line : link.Only("status: ")) {
    if (line.find("starting download") != std::string::npos) starts.push_back(line);
  }
  EXPECT_EQ(starts,
            (std::vector<std::string>{"status: b.pgz: starting download...", "status: a.pgz: starting download...",
                                      "status: c.dpp: starting download..."}));
  EXPECT_EQ(Sandbox::readFile(box / "data" / "b.txt"), (Bytes{'b', 'b', 'b'}));
  EXPECT_EQ(Sandbox::readFile(box / "a.txt"), (Bytes{'a', 'a', 'a'}));
  EXPECT_FALSE(fs::exists(box / "b.pgz"));  // decompressed and deleted
  EXPECT_FALSE(fs::exists(box / "b"));      // intermediate removed after a download
  EXPECT_FALSE(fs::exists(box / "c.dpp"));  // archive patches never touch the disk
  EXPECT_EQ(net->connectedHost, "ftp.test");
  EXPECT_EQ(net->currentDirectory, "/pub/morvane/DunPatch");
  session->LaunchGame();
  // The game is started with the command line shown, and only after a finished pass.
  EXPECT_EQ(launched, (std::vector<std::string>{"dunexe.exe 1qxv1 1wbo1"}));
  // Destroys the session and its network client, which also releases its hold on the archive so it
  // can be read below.
  session.reset();  // net is gone from here on
  EXPECT_EQ(ArchiveNames(box / "ddata.dpk"), (std::vector<std::string>{"sprite\\c.spr"}));
  EXPECT_EQ(StoredLevel(), 3u);

  // The pass ends: notice first, then the finish in its fixed order.
  EXPECT_EQ(link.Only("notice: "), (std::vector<std::string>{"notice: http://site.test/gamenotice/Dunmere.html"}));
  ASSERT_GE(link.events.size(), 3u);
  // The Start button is enabled just before the final status line.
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
  // Same bytes as the server's copy, so the local file counts as complete.
  Sandbox::writeFile(box / "q.pgz", net->ftpFiles["q.pgz"]);

  session->Run();

  EXPECT_TRUE(session->finished());
  // Both entries came from local copies: not one Retrieve call was made.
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
      // A page without a sent length, as in the failure table below, stands for a list that cannot
      // be had. With no entries the pass has nothing to do.
      net->httpPages["http://web.test/dunpatch2/patch2.txt"] = FakeNetworkClient::HttpPage{};
      net->httpPages["http://web.test/dunpatch2/patch2.txt"].sendLength = false;
    }
    Level(level);
    session->Run();
    EXPECT_TRUE(session->finished());
    // Nothing listed is above the level, so the pass never connects to the FTP server.
    EXPECT_EQ(net->CountCalls("ConnectFtp"), 0u);
    // A pass with nothing to apply leaves the stored level as it was.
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
  // Only an exact, case-sensitive "deny" in the first four bytes, after an optional UTF-8
  // byte-order mark, refuses entry. "Deny" and " deny" both get through.
  const Case cases[] = {
      {"deny", false},
      {"deny\r\nclosed for maintenance", false},
      {"Deny", true},
      {" deny", true},
      {"allow", true},
      // Saved by an editor that writes a UTF-8 byte-order mark first.
      {"\xEF\xBB\xBF"
       "deny",
       false},
      {"\xEF\xBB\xBF"
       "allow",
       true},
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
      // A refused pass ends with the closed-server notice and then progress 100.
      EXPECT_EQ(std::vector<std::string>(link.events.end() - 2, link.events.end()),
                (std::vector<std::string>{"notice: http://site.test/gamenotice/ServerClose.html", "progress: 100"}));
      // Only the allow file was requested: the patch list is not fetched after a refusal.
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
    // The expected tail of the link's events. An empty list means the pass showed nothing at all.
    std::vector<std::string> lastEvents;
  };
  const Case cases[] = {
      {"allow file cannot be fetched or found",
       [](PatchPass& t) { t.net->httpPages[std::string(kWebDir) + "patch_allow.txt"].sendLength = false; },
       {}},
      {"allow file shorter than four bytes",
       [](PatchPass& t) { t.Allow("den"); },
       {"box: Morvane | webfolder access error[check the web folder limit]"}},
      {"allow file of a byte-order mark and three bytes",
       [](PatchPass& t) {
         t.Allow(
             "\xEF\xBB\xBF"
             "den");
       },
       {"box: Morvane | webfolder access error[check the web folder limit]"}},
      {"ftp connection fails",
       [](PatchPass& t) { t.net->failConnect = true; },
       {"status: Connecting to patch server...", "box: Error | Cannot connect to the ftp server."}},
      {"name listed only in another letter case",
       [](PatchPass& t) {
         // Only "A.PGZ" is listed, and names are matched case-sensitively, so a.pgz counts as
         // unlisted.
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
         // The listed size matches, so the download is complete. It is refused because it is not
         // an archive.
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
  };
  for (const auto& [name, arrange, lastEvents] : cases) {
    SCOPED_TRACE(name);
    Reset();
    Allow("allow");
    // Every case starts from this list above level 1: a.pgz (2), b.dpp (3), c.pgz (4).
    List("2 a.pgz\n3 b.dpp\n4 c.pgz\n");
    Level(1);
    AddPackage("a.pgz", {PackageRecord::File("a.txt", "aaa"), PackageRecord::End()});
    net->AddFtpFile("b.dpp", ArchiveImage({{"b.txt", "bbb"}}));
    AddPackage("c.pgz", {PackageRecord::File("c.txt", "ccc"), PackageRecord::End()});
    arrange(*this);

    session->Run();

    EXPECT_FALSE(session->finished());
    EXPECT_FALSE(link.Has("start: enabled"));
    // The level stays 1 in every case. Even when c.pgz fails after a.pgz and b.dpp, which come
    // earlier in the list, the file is not moved to 2 or 3.
    EXPECT_EQ(StoredLevel(), 1u);
    if (lastEvents.empty()) {
      EXPECT_TRUE(link.events.empty());
    } else {
      ASSERT_GE(link.events.size(), lastEvents.size());
      std::vector<std::string> tail(link.events.end() - static_cast<long>(lastEvents.size()), link.events.end());
      EXPECT_EQ(tail, lastEvents);
    }
    session->LaunchGame();
    // After an unfinished pass, LaunchGame starts nothing.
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
  // Level 3 is not above the stored 4, so three.pgz is never fetched; five.pgz is applied and 5
  // stored.
  EXPECT_EQ(net->CountCalls("Retrieve three.pgz"), 0u);
  EXPECT_TRUE(fs::exists(box / "five.txt"));
  EXPECT_EQ(StoredLevel(), 5u);
}

TEST_F(PatchPass, NonPackageFilesAreDownloadedAndCountAsApplied) {
  Allow("allow");
  // "x.tar.dpp" has "tar.dpp" after its first dot, so it is no archive patch. It is downloaded as
  // a plain file and never merged.
  List("1 x.tar.dpp\n7\n");  // the bare 7 raises the newest level
  net->AddFtpFile("x.tar.dpp", "plain bytes");
  session->Run();
  EXPECT_TRUE(session->finished());
  const std::string text = "plain bytes";
  EXPECT_EQ(Sandbox::readFile(box / "x.tar.dpp"), Bytes(text.begin(), text.end()));
  // The bare level 7 has no file to fetch, yet as the newest level it is what gets stored.
  EXPECT_EQ(StoredLevel(), 7u);
}

// On Windows "x.dpp:stream" is a data stream of the file x.dpp: a list must
// not reach that file through such a name. Elsewhere ':' is an ordinary byte
// of one name, and x.dpp is not touched either. (Wine keeps no streams, so
// only a real Windows shows the fault this pins.)
TEST_F(PatchPass, AListNameWithAStreamNeverWritesTheFileItNames) {
  Allow("allow");
  List("1 x.dpp:stream\n");
  net->AddFtpFile("x.dpp:stream", "bytes");
  session->Run();
  // Whatever happened to the name, the file x.dpp must not exist afterwards.
  EXPECT_FALSE(fs::exists(box / "x.dpp"));
}

TEST(Compaction, AskedOnlyWhenMoreThanAFifthAndMoreThan20MiBAreFree) {
  // Worthwhile means more than 20 MiB (20971520) wasted and five times the waste above the size.
  // For example, 20971521 x 5 = 104857605 > 104857604 asks, while the equal size does not. With
  // 0xFFFFFFFF the product needs 64 bits.
  const std::tuple<uint32_t, uint32_t, bool> cases[] = {
      {20971520, 20971520, false},  // exactly 20 MiB never qualifies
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
  // Extends the file with zeros to 26 MiB. Nearly all of it is unused, well over both 20 MiB and a
  // fifth of the size.
  fs::resize_file(path, 26u << 20);
}

TEST_F(PatchPass, CompactionQuestionAnsweredYesOrNo) {
  for (bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "yes" : "no");
    Reset();
    WriteWastefulArchive(box / "ddata.dpk");
    // The recording link answers the compaction question as this flag says.
    link.answerYes = yes;
    Allow("allow");
    List("1 new.dpp\n");
    net->AddFtpFile("new.dpp", ArchiveImage({{"new.txt", "new"}}));

    session->Run();

    EXPECT_TRUE(session->finished());
    // The question is asked whichever way it is then answered.
    EXPECT_TRUE(link.Has("question: Error | 20% 이상 공간이 낭비되고 있습니다. 팩을 새로 만드시겠습니까..?"));
    EXPECT_EQ(StoredLevel(), 1u);
    session.reset();
    // The merge keeps both entries with or without a compaction.
    EXPECT_EQ(ArchiveNames(box / "ddata.dpk"), (std::vector<std::string>{"keep.txt", "new.txt"}));
    // The compacted copy was renamed into place after a yes, and never made after a no.
    EXPECT_FALSE(fs::exists(box / "tmpdata.dpk"));
    if (yes) {
      // A yes rewrites the archive without its 26 MiB of waste, leaving it under 4 KiB. A no
      // leaves the size as it was.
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
  // The archive from SetUp has no waste, so no question is asked.
  EXPECT_TRUE(link.Only("question: ").empty());
}

TEST_F(PatchPass, StatusIsDroppedWhileThePanelDoesNotExist) {
  link.panelExists = false;
  Allow("allow");
  List("");
  session->Run();
  EXPECT_TRUE(session->finished());
  // With no panel, status lines are dropped rather than stored. The pass still finishes, and the
  // panel's own text stays empty.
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
  // A linear congruential sequence of letters. It compresses poorly enough to keep the archive
  // image over two transfer pieces.
  for (char& c : content) c = static_cast<char>('a' + ((seed = seed * 1103515245u + 12345u) >> 16) % 26);
  const Bytes image = ArchiveImage({{"p.txt", content}});
  // More than two pieces, so the patch's transfer reports a first, a middle and a last piece.
  ASSERT_GT(image.size(), 2 * PatchTransport::kArchivePieceSize);
  net->AddFtpFile("p.dpp", image);
  session->Run();
  ASSERT_TRUE(session->finished());

  std::vector<RecordingLink::Transfer> patch;
  for (const RecordingLink::Transfer& transfer : link.transfers) {
    // The panel's line is "name - done/expected", built from the numbers the transfer carries.
    const std::string line =
        transfer.name + " - " + std::to_string(transfer.done) + "/" + std::to_string(transfer.expected);
    EXPECT_EQ(transfer.line, line);
    auto at = std::find(link.events.begin(), link.events.end(), "status: " + line);
    ASSERT_NE(at, link.events.end()) << line;
    ASSERT_NE(at + 1, link.events.end());
    // The progress event right after the status line is the integer percentage: for example 4096
    // of 10000 gives 40.
    EXPECT_EQ(*(at + 1), "progress: " + std::to_string(transfer.done * 100 / transfer.expected)) << line;
    if (transfer.name == "p.dpp") patch.push_back(transfer);
  }
  EXPECT_EQ(link.transfers.front().name, "patch_allow.txt");
  // The allow file comes first, and its 5 bytes are the length of "allow".
  EXPECT_EQ(link.transfers.front().done, 5u);
  ASSERT_FALSE(patch.empty());
  // The patch is reported piece by piece: the first report is one piece, and the last covers the
  // whole image.
  EXPECT_EQ(patch.front().done, PatchTransport::kArchivePieceSize);
  EXPECT_EQ(patch.back().done, image.size());
  EXPECT_EQ(patch.back().expected, image.size());
}

}  // namespace

namespace {

// Refuses to open anything for update, as a read-only file does for a user
// who is not root.
class ReadOnlyIo final : public FileIoWrapper {
 public:
  ReadOnlyIo() : FileIoWrapper(FileIo::system()) {}
  Handle open(const std::string& path, Mode mode) override {
    // Any open for update fails with EACCES, as if the archive were read-only. Every other open is
    // passed to the system.
    if (mode == Mode::kUpdate) {
      errno = EACCES;
      return kNoFile;
    }
    return target_->open(path, mode);
  }
};

}  // namespace

TEST_F(PatchPass, AnArchiveTheMergeCouldNotUpdateStopsThePassBeforeAnyDownload) {
  ReadOnlyIo readOnly;
  struct Case {
    const char* name;
    std::function<void(PatchPass&)> arrange;
    const char* reason;
    // A file seam to install for the case; null keeps the system's.
    FileIo* seam = nullptr;
  };
  // Declared outside the cases so the lock taken in arrange lasts through Run. It is released
  // right after.
  FileArchiveSource holder;
  const Case cases[] = {
      {"missing", [](PatchPass& t) { fs::remove(t.box / "ddata.dpk"); }, "ddata.dpk: the main archive is missing"},
      {"not an archive",
       [](PatchPass& t) { Sandbox::writeFile(t.box / "ddata.dpk", std::string("not an archive at all, sorry")); },
       "ddata.dpk: not an archive"},
      {"a directory",
       [](PatchPass& t) {
         fs::remove(t.box / "ddata.dpk");
         fs::create_directory(t.box / "ddata.dpk");
       },
       "ddata.dpk: "},
      {"locked by another process",
       [&holder](PatchPass& t) { ASSERT_TRUE(holder.openForUpdate((t.box / "ddata.dpk").string())); },
       "ddata.dpk: held by another process"},
      {"read-only", [](PatchPass&) {}, "ddata.dpk: the main archive is not writable: permission denied", &readOnly},
  };
  for (const auto& [name, arrange, reason, seam] : cases) {
    SCOPED_TRACE(name);
    // Set before Reset, since SetUp passes io to the new session.
    io = seam;
    Reset();
    Allow("allow");
    List("2 a.pgz\n3 b.dpp\n");
    Level(1);
    AddPackage("a.pgz", {PackageRecord::File("a.txt", "aaa"), PackageRecord::End()});
    net->AddFtpFile("b.dpp", ArchiveImage({{"b.txt", "bbb"}}));
    arrange(*this);

    session->Run();
    holder.close();

    EXPECT_FALSE(session->finished());
    EXPECT_EQ(StoredLevel(), 1u);
    ASSERT_FALSE(link.events.empty());
    EXPECT_EQ(link.events.back(), "box: Error | ?? ?? ??");
    // The reason comes with the box and once more as the pass's stop.
    ASSERT_EQ(link.stops.size(), 1u);
    // rfind at 0 is a starts-with test. For a directory, only the "ddata.dpk: " prefix is fixed.
    EXPECT_EQ(link.stops[0].rfind(reason, 0), 0u) << link.stops[0];
    // The box's reason and the stop carry the same text.
    EXPECT_EQ(link.boxReasons, link.stops);
    EXPECT_TRUE(link.warnings.empty());
    // No FTP connection was made: the archive is checked before anything is downloaded.
    for (const std::string& call : net->calls) EXPECT_EQ(call.rfind("ConnectFtp", 0), std::string::npos) << call;
    // The package listed before the archive patch was not unpacked either.
    EXPECT_FALSE(fs::exists(box / "a.txt"));
    io = nullptr;
    // A missing archive is not created empty.
    if (std::string(name) == "missing") {
      EXPECT_FALSE(fs::exists(box / "ddata.dpk"));
    }
  }
}

TEST_F(PatchPass, AnArchivePatchWithADamagedEntryIsRefusedAndTheLevelKept) {
  // Damage checked with zlib itself: a stream cut short, bytes that are no
  // stream, and a stream whose table claims another real size.
  struct Damage {
    const char* name;
    std::function<void(ArchiveBuilder::Entry&)> apply;
    const char* problem;
  };
  // The good entry is 100 'g' bytes and the bad one 4000 'b' bytes. Raising the table's real size
  // to 4001 gives the first message, and lowering it to 3999 the second.
  const Damage damages[] = {
      {"real size larger", [](ArchiveBuilder::Entry& e) { e.realSize += 1; }, "inflates to 4000 bytes, not 4001"},
      {"real size smaller", [](ArchiveBuilder::Entry& e) { e.realSize -= 1; }, "inflates to more than"},
      {"stream cut short", [](ArchiveBuilder::Entry& e) { e.packed.resize(e.packed.size() / 2); },
       "its data ends before its zlib stream"},
      {"stream garbled", [](ArchiveBuilder::Entry& e) { std::fill(e.packed.begin() + 2, e.packed.end(), 0xA5); },
       "its zlib stream is damaged"},
  };
  // Both ways a patch can arrive: a damaged local copy is tried first and then the download, hence
  // two warnings.
  for (bool local : {false, true}) {
    for (const auto& [name, apply, problem] : damages) {
      SCOPED_TRACE(std::string(name) + (local ? ", local copy" : ", downloaded"));
      Reset();
      Allow("allow");
      List("2 b.dpp\n");
      Level(1);
      ArchiveBuilder builder;
      builder.add(ArchiveBuilder::deflated("good.txt", std::string(100, 'g')));
      ArchiveBuilder::Entry bad = ArchiveBuilder::deflated("bad.txt", std::string(4000, 'b'));
      apply(bad);
      builder.add(bad);
      Bytes image;
      ASSERT_TRUE(builder.build(image));
      net->AddFtpFile("b.dpp", image);
      if (local) Sandbox::writeFile(box / "b.dpp", image);

      session->Run();

      EXPECT_FALSE(session->finished());
      EXPECT_EQ(StoredLevel(), 1u);
      ASSERT_FALSE(link.events.empty());
      EXPECT_EQ(link.events.back(), "status: b.dpp: ERROR, not a dpp or pgz file!");
      // Named once for the local copy, once for the download.
      ASSERT_EQ(link.warnings.size(), local ? 2u : 1u);
      for (const std::string& warning : link.warnings) {
        EXPECT_EQ(warning.rfind("b.dpp: entry bad.txt is damaged: ", 0), 0u) << warning;
        EXPECT_NE(warning.find(problem), std::string::npos) << warning;
      }
      session.reset();
      // The whole patch is refused, so even good.txt is missing from the still empty archive.
      EXPECT_TRUE(ArchiveNames(box / "ddata.dpk").empty());
    }
  }
}

TEST_F(PatchPass, ADamagedLocalCopyGivesWayToASoundDownload) {
  Allow("allow");
  List("2 b.dpp\n");
  Level(1);
  Bytes sound = ArchiveImage({{"b.txt", std::string(3000, 'b')}});
  net->AddFtpFile("b.dpp", sound);
  Bytes damaged = sound;
  damaged[46 + 10] ^= 0xFF;  // inside the entry's stream
  Sandbox::writeFile(box / "b.dpp", damaged);

  session->Run();

  EXPECT_TRUE(session->finished());
  EXPECT_EQ(StoredLevel(), 2u);
  // One warning, for the local copy. The download that replaced it was sound and merged.
  ASSERT_EQ(link.warnings.size(), 1u);
  EXPECT_EQ(link.warnings[0].rfind("b.dpp: entry b.txt is damaged", 0), 0u) << link.warnings[0];
  session.reset();
  EXPECT_EQ(ArchiveNames(box / "ddata.dpk"), std::vector<std::string>{"b.txt"});
}

TEST_F(PatchPass, TooLittleDiskSpaceStopsBeforeMergeCompactionOrUnpackWithNothingChanged) {
  constexpr uint64_t kMargin = PatchSession::kDiskMargin;
  struct Case {
    const char* step;
    std::function<void(PatchPass&)> arrange;
    // What freeBytes reports for every directory. Each figure is the disk margin plus less than
    // the step needs.
    uint64_t free;  // what the disk reports
    const char* path;
  };
  const Case cases[] = {
      {"merge: 300 KiB of new entries, 200 KiB free beyond the margin",
       [](PatchPass& t) {
         t.List("2 b.dpp\n");
         ArchiveBuilder builder;
         // Noise does not compress, so the 300 KiB entry still needs about 300 KiB in the archive.
         builder.add(ArchiveBuilder::deflated("big.bin", NoiseBytes(300 << 10, 1)));
         Bytes image;
         ASSERT_TRUE(builder.build(image));
         t.net->AddFtpFile("b.dpp", image);
       },
       kMargin + (200 << 10), "ddata.dpk"},
      {"compaction: 2 MiB to rewrite, 1 MiB free beyond the margin",
       [](PatchPass& t) {
         ArchiveBuilder builder;
         builder.add(ArchiveBuilder::deflated("keep.bin", NoiseBytes(2 << 20, 2)));
         Bytes image;
         ASSERT_TRUE(builder.build(image));
         Sandbox::writeFile(t.box / "ddata.dpk", image);
         // 40 MiB with about 2 MiB in use leaves well over 20 MiB and a fifth of the size wasted,
         // so the question comes and is answered yes.
         fs::resize_file(t.box / "ddata.dpk", 40u << 20);
         t.link.answerYes = true;
         t.List("2 b.dpp\n");
         t.net->AddFtpFile("b.dpp", ArchiveImage({{"b.txt", "bbb"}}));
       },
       kMargin + (1 << 20), "tmpdata.dpk"},
      {"unpack: a 500 KiB file, 100 KiB free beyond the margin",
       [](PatchPass& t) {
         t.List("2 a.pgz\n");
         Bytes content = NoiseBytes(500 << 10, 3);
         t.AddPackage("a.pgz", {PackageRecord::File("a.bin", std::string(content.begin(), content.end())),
                                PackageRecord::End()});
       },
       kMargin + (100 << 10), "a"},
  };
  for (const auto& [step, arrange, free, path] : cases) {
    SCOPED_TRACE(step);
    // A copy captured by value, while asked is captured by reference so the test can see that the
    // seam was consulted.
    const uint64_t reported = free;
    std::vector<std::string> asked;
    freeBytes = [reported, &asked](const std::string& directory) -> std::optional<uint64_t> {
      asked.push_back(directory);
      return reported;
    };
    Reset();
    Allow("allow");
    Level(1);
    arrange(*this);
    const Bytes archiveBefore = Sandbox::readFile(box / "ddata.dpk");

    session->Run();

    EXPECT_FALSE(session->finished());
    EXPECT_EQ(StoredLevel(), 1u);
    const std::string box32 =
        "box: Error | 리소스 취합에 필요한 하드 디스크 공간이 부족합니다.\n800메가 이상을 확보하시고 다시 실행해 "
        "주십시오.";
    EXPECT_EQ(link.Only("box: "), std::vector<std::string>{box32});
    ASSERT_EQ(link.stops.size(), 1u);
    // The stop names the file the step would write, then ": no space left: ", then the figures,
    // including the reported free bytes.
    EXPECT_EQ(link.stops[0].rfind(std::string(path) + ": no space left: ", 0), 0u) << link.stops[0];
    EXPECT_NE(link.stops[0].find(std::to_string(reported) + " free"), std::string::npos);
    EXPECT_FALSE(fs::exists(box / "tmpdata.dpk"));
    EXPECT_FALSE(fs::exists(box / "a.bin"));
    EXPECT_FALSE(asked.empty());
    session.reset();
    // The merge and unpack cases leave the archive byte for byte as it was. In the compaction case
    // the merge already went through.
    if (std::string(path) != "tmpdata.dpk") {
      EXPECT_EQ(Sandbox::readFile(box / "ddata.dpk"), archiveBefore);
    } else {
      // The merge went through; only the compaction was not started.
      EXPECT_EQ(ArchiveNames(box / "ddata.dpk"), (std::vector<std::string>{"b.txt", "keep.bin"}));
    }
    // Cleared so the next case's Reset does not carry this case's figure.
    freeBytes = nullptr;
  }
}

TEST_F(PatchPass, AFileThatWouldNotFitIsRefusedBeforeItsFirstByte) {
  // The disk reports 6 bytes free: the allow file ("allow") fits, the patch
  // list (8 bytes announced) does not and the pass goes on with its old copy;
  // the 300 KiB package listed by the FTP server is not asked for at all.
  freeBytes = [](const std::string&) -> std::optional<uint64_t> { return 6; };
  Reset();
  Allow("allow");
  List("2 b.pgz\n");
  // An older local list naming a.pgz, which the pass falls back on when the new list cannot be
  // saved.
  Sandbox::writeFile(box / "patch2.txt", std::string("2 a.pgz\n"));
  Level(1);
  Bytes content = NoiseBytes(300 << 10, 4);
  AddPackage("a.pgz",
             {PackageRecord::File("a.bin", std::string(content.begin(), content.end())), PackageRecord::End()});
  const uint64_t listed = net->ftpFiles.at("a.pgz").size();

  session->Run();
  freeBytes = nullptr;

  EXPECT_FALSE(session->finished());
  EXPECT_EQ(StoredLevel(), 1u);
  // The old list is unchanged: the new one was refused before any of its bytes were written.
  EXPECT_EQ(Sandbox::readFile(box / "patch2.txt"), (Bytes{'2', ' ', 'a', '.', 'p', 'g', 'z', '\n'}));
  ASSERT_FALSE(link.warnings.empty());
  // The list that did not fit is only a warning. The pass stops on the package.
  EXPECT_NE(link.warnings[0].find("patch2.txt: no space left: 8 bytes needed, 6 free"), std::string::npos)
      << link.warnings[0];
  EXPECT_EQ(net->CountCalls("Retrieve a.pgz"), 0u);
  EXPECT_FALSE(fs::exists(box / "a.pgz"));
  ASSERT_EQ(link.stops.size(), 1u);
  // The stop gives the size the FTP listing announced for a.pgz against the 6 free bytes.
  EXPECT_NE(link.stops[0].find("a.pgz: no space left: " + std::to_string(listed) + " bytes needed, 6 free"),
            std::string::npos)
      << link.stops[0];
}

TEST(MergeGrowth, CountsOnlyWhatFitsNoFreeSpanAndTheTable) {
  Sandbox box;
  ScopedChdir here{box.path()};
  // 1 MiB of free space at the end of the main archive.
  Sandbox::writeFile(box / "main.dpk", ArchiveImage({{"old.txt", "old"}}));
  const uint64_t lean = fs::file_size(box / "main.dpk");
  // Adds 1 MiB of zeros after the last entry, a free span that a merge can fill.
  fs::resize_file(box / "main.dpk", lean + (1 << 20));
  WritableArchive archive;
  ASSERT_TRUE(archive.openForUpdate("main.dpk"));

  MemoryArchiveFile small, large;
  ArchiveBuilder builder;
  builder.add(ArchiveBuilder::deflated("fits.bin", NoiseBytes(200 << 10, 4)));
  Bytes image;
  ASSERT_TRUE(builder.build(image));
  // append takes a 32-bit length, hence the cast.
  ASSERT_TRUE(small.source().append(image.data(), static_cast<uint32_t>(image.size())));
  ASSERT_TRUE(small.open());
  ArchiveBuilder bigBuilder;
  bigBuilder.add(ArchiveBuilder::deflated("huge.bin", NoiseBytes(3 << 20, 5)));
  Bytes bigImage;
  ASSERT_TRUE(bigBuilder.build(bigImage));
  ASSERT_TRUE(large.source().append(bigImage.data(), static_cast<uint32_t>(bigImage.size())));
  ASSERT_TRUE(large.open());

  archive.addPatch(&small);
  const uint64_t onlyTable = archive.mergeGrowth();
  // The 200 KiB entry goes into the free span, so the growth is only the new table, under 1 KiB.
  EXPECT_LT(onlyTable, 1024u);  // the 200 KiB entry fits the free span
  archive.addPatch(&large);
  const uint64_t withLarge = archive.mergeGrowth();
  EXPECT_GE(withLarge, 3u << 20);
  // The 3 MiB entry cannot fit the span and is counted in full, plus less than 4 KiB for the
  // table.
  EXPECT_LT(withLarge, (3u << 20) + 4096u);

  const uint64_t before = fs::file_size(box / "main.dpk");
  ASSERT_TRUE(archive.merge());
  // The file grew by no more than the estimate made before the merge.
  EXPECT_LE(fs::file_size(box / "main.dpk") - before, withLarge);
  // The size after a compaction holds at least the two new entries' data.
  EXPECT_GE(archive.compactedSize(), (3u << 20) + (200u << 10));
}

// The same refusal against a real file system of a fixed size: a 24 MiB
// tmpfs, mounted when the test may mount (root), skipped otherwise. Linux
// only: Windows has no file system of a fixed size to mount for a test.
#ifndef _WIN32
TEST_F(PatchPass, ASmallRealFileSystemRefusesTheMergeBeforeWriting) {
  const fs::path disk = box / "disk";
  fs::create_directory(disk);
  // Mounting needs privileges, so elsewhere the test is skipped rather than failed.
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=24m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << "); the free-space seam covers the logic";
  }
  struct Unmount {
    fs::path path;
    // Detaches the tmpfs on every way out, including a failed ASSERT.
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{disk};
  // The session works with relative names, so moving into the tmpfs puts ddata.dpk and dpatch.inf
  // there.
  ScopedChdir inside{disk};
  Sandbox::writeFile(disk / "ddata.dpk", ArchiveImage({}));
  Sandbox::writeFile(disk / "dpatch.inf", Bytes{1, 0, 0, 0});
  Allow("allow");
  List("2 b.dpp\n");
  ArchiveBuilder builder;
  builder.add(ArchiveBuilder::deflated("big.bin", NoiseBytes(9 << 20, 6)));  // 9 + 16 > 24 MiB
  Bytes image;
  ASSERT_TRUE(builder.build(image));
  net->AddFtpFile("b.dpp", image);
  const Bytes before = Sandbox::readFile(disk / "ddata.dpk");

  session->Run();

  EXPECT_FALSE(session->finished());
  ASSERT_EQ(link.Only("box: ").size(), 1u);
  ASSERT_EQ(link.stops.size(), 1u);
  EXPECT_EQ(link.stops[0].rfind("ddata.dpk: no space left: ", 0), 0u) << link.stops[0];
  session.reset();
  EXPECT_EQ(Sandbox::readFile(disk / "ddata.dpk"), before);
  // The level file in the tmpfs is still the level 1 written above.
  EXPECT_EQ(Sandbox::readFile(disk / "dpatch.inf"), (Bytes{1, 0, 0, 0}));
}
#endif

TEST_F(PatchPass, AStateFileThatCannotBeReadOrWrittenIsNamedInAWarning) {
  struct Case {
    const char* name;
    std::function<void(PatchPass&)> arrange;
    // Each expected warning is matched as a prefix, in order, and the count must match too.
    std::vector<std::string> warnings;  // each the start of one warning, in order
    std::optional<uint32_t> stored;
  };
  const Case cases[] = {
      {"missing: a first run, nothing to say", [](PatchPass&) {}, {}, 2u},
      {"two bytes",
       [](PatchPass& t) {
         // Two bytes read as level 0, so a.pgz (level 2) is applied and 2 is then written,
         // replacing the short file.
         Sandbox::writeFile(t.box / "dpatch.inf", Bytes{7, 0});
       },
       {"patch level file dpatch.inf holds 2 bytes, not 4"},
       2u},
      {"empty",
       [](PatchPass& t) { Sandbox::writeFile(t.box / "dpatch.inf", Bytes{}); },
       {"patch level file dpatch.inf holds 0 bytes, not 4"},
       2u},
      {"a directory: neither read nor written",
       [](PatchPass& t) { fs::create_directory(t.box / "dpatch.inf"); },
       {"patch level file dpatch.inf is not a regular file", "patch level 2 not recorded in dpatch.inf: "},
       std::nullopt},
  };
  for (const auto& [name, arrange, warnings, stored] : cases) {
    SCOPED_TRACE(name);
    Reset();
    Allow("allow");
    List("2 a.pgz\n");
    AddPackage("a.pgz", {PackageRecord::File("a.txt", "aaa"), PackageRecord::End()});
    arrange(*this);

    session->Run();

    // A level that cannot be kept never stops the pass.
    EXPECT_TRUE(session->finished());
    ASSERT_EQ(link.warnings.size(), warnings.size());
    for (size_t i = 0; i < warnings.size(); ++i) {
      EXPECT_EQ(link.warnings[i].rfind(warnings[i], 0), 0u) << link.warnings[i];
    }
    // StoredLevel cannot read a directory, so the directory case is only checked for having no
    // expected value.
    if (fs::is_directory(box / "dpatch.inf")) {
      EXPECT_FALSE(stored.has_value());
    } else {
      EXPECT_EQ(StoredLevel(), stored);
    }
  }
}

TEST_F(PatchPass, AStaleCompactedCopyIsRemovedAtTheStartOfAPassUnlessAnotherProcessHoldsTheArchive) {
  // A second client started in the same folder while the first compacts must
  // not take the first one's copy from under it.
  for (bool held : {false, true}) {
    SCOPED_TRACE(held ? "held" : "free");
    Reset();
    // A leftover copy, as an interrupted compaction would leave.
    Sandbox::writeFile(box / "tmpdata.dpk", std::string("half a compaction"));
    Allow("allow");
    List("");
    FileArchiveSource holder;
    if (held) {
      // Holding the archive for update stands for a second process working in the same folder.
      ASSERT_TRUE(holder.openForUpdate((box / "ddata.dpk").string()));
    }

    session->Run();
    holder.close();

    EXPECT_TRUE(session->finished());
    // The copy is removed only when no other process holds the archive.
    EXPECT_EQ(fs::exists(box / "tmpdata.dpk"), held);
    // The removal, and only the removal, is reported as a warning.
    EXPECT_EQ(link.warnings,
              held ? std::vector<std::string>{} : std::vector<std::string>{"removed the unfinished tmpdata.dpk"});
  }
}

namespace {

// Notes, for every write, the file written and whether the session said a
// compaction of this process was under way.
class CompactionWatch : public FileIoWrapper {
 public:
  CompactionWatch() : FileIoWrapper(FileIo::system()) {}
  // Remembers each opened handle's file name so writes can be reported by name.
  Handle open(const std::string& path, Mode mode) override {
    Handle file = target_->open(path, mode);
    if (file != kNoFile) names_[file] = fs::path(path).filename().string();
    return file;
  }
  int64_t writeAt(Handle file, const void* buffer, size_t count, uint64_t offset) override {
    // Records the file name and the session's compaction flag at each write. The set collapses
    // repeats, so it shows which pairs ever occurred.
    seen.insert(names_[file] + (PatchSession::CompactionUnderWay() ? ": under way" : ": not under way"));
    return target_->writeAt(file, buffer, count, offset);
  }
  std::set<std::string> seen;

 private:
  std::map<Handle, std::string> names_;
};

}  // namespace

TEST_F(PatchPass, OnlyTheCompactedCopyIsWrittenWhileACompactionIsUnderWay) {
  // What an interrupted headless pass removes: the copy is its own only
  // between its creation and its rename.
  CompactionWatch watch;
  io = &watch;
  Reset();
  WriteWastefulArchive(box / "ddata.dpk");
  link.answerYes = true;
  Allow("allow");
  List("1 new.dpp\n");
  net->AddFtpFile("new.dpp", ArchiveImage({{"new.txt", "new"}}));

  session->Run();
  io = nullptr;

  EXPECT_TRUE(session->finished());
  // The merge wrote ddata.dpk while no compaction was under way, and only tmpdata.dpk was written
  // while one was.
  EXPECT_EQ(watch.seen, (std::set<std::string>{"ddata.dpk: not under way", "tmpdata.dpk: under way"}));
  // The flag is cleared again once the pass is over.
  EXPECT_FALSE(PatchSession::CompactionUnderWay());
  EXPECT_FALSE(fs::exists(box / "tmpdata.dpk"));
}

namespace {

// Maps each entry name to the real size in its table. An unreadable archive gives an empty map.
std::map<std::string, uint32_t> RealSizes(const fs::path& path) {
  FileArchiveSource source;
  std::map<std::string, uint32_t> sizes;
  if (!source.openForRead(path.string())) return sizes;
  ArchiveFile archive;
  if (!archive.open(&source)) return sizes;
  for (const ArchiveEntry& entry : archive.entries()) sizes[entry.key.name] = entry.realSize;
  return sizes;
}

}  // namespace

TEST_F(PatchPass, VerifyNamesDamagedEntriesAndRepairTakesTheNewestCopyOfEachAndNothingElse) {
  Sandbox::writeFile(box / "ddata.dpk",
                     ArchiveWithDamage({{"a.txt", "sound"}, {"b.txt", "b-old"}, {"c.txt", "c-old"}, {"d.txt", "d-old"}},
                                       {"b.txt", "c.txt", "d.txt"}));
  Level(3);
  List("1 p1.dpp\n2 p2.pgz\n2 p2.dpp\n3 p3.dpp\n");
  net->AddFtpFile("p1.dpp", ArchiveImage({{"c.txt", "c1"}, {"y.txt", "y"}}));
  net->AddFtpFile("p2.dpp", ArchiveImage({{"b.txt", "b-two"}, {"c.txt", "c-two!"}, {"x.txt", "x"}}));
  net->AddFtpFile("p3.dpp", ArchiveImage({{"b.txt", "b-three"}}));
  AddPackage("p2.pgz", {PackageRecord::File("p2.txt", "p2"), PackageRecord::End()});

  bool opened = false;
  // Opened reports whether the archive could be read at all, apart from what the check found.
  std::vector<EntryCheck::Damage> damaged = session->VerifyArchive(nullptr, &opened);
  ASSERT_TRUE(opened);
  ASSERT_EQ(damaged.size(), 3u);
  std::set<std::string> names;
  for (const auto& damage : damaged) {
    names.insert(damage.name);
    EXPECT_EQ(damage.problem, "inflates to 5 bytes, not 6");
  }
  EXPECT_EQ(names, (std::set<std::string>{"b.txt", "c.txt", "d.txt"}));

  const PatchSession::RepairReport report = session->RepairArchive(nullptr);

  EXPECT_TRUE(report.checked);
  // b's newest copy is in p3.dpp and c's in p2.dpp. No patch holds d, so it stays damaged.
  EXPECT_EQ(report.repaired, (std::vector<std::string>{"b.txt", "c.txt"}));
  EXPECT_EQ(report.unrepaired, (std::vector<std::string>{"d.txt"}));
  EXPECT_EQ(StoredLevel(), 3u);              // a repair never changes the level
  EXPECT_FALSE(fs::exists(box / "p2.txt"));  // packages are not applied
  session.reset();
  // b from p3, c from p2 (the newest holding it); x and y not taken.
  const std::map<std::string, uint32_t> sizes = RealSizes(box / "ddata.dpk");
  // b took "b-three" (7 bytes) and c "c-two!" (6). d keeps its table size of 6, and x and y were
  // not added.
  EXPECT_EQ(sizes, (std::map<std::string, uint32_t>{{"a.txt", 5}, {"b.txt", 7}, {"c.txt", 6}, {"d.txt", 6}}));
}

TEST_F(PatchPass, RepairStopsSearchingAtAPatchThatCannotBeHad) {
  Sandbox::writeFile(box / "ddata.dpk", ArchiveWithDamage({{"c.txt", "c-old"}}, {"c.txt"}));
  List("1 p1.dpp\n2 p2.dpp\n");
  net->AddFtpFile("p1.dpp", ArchiveImage({{"c.txt", "c1"}}));
  // p2.dpp is itself damaged. The search from the newest patch down stops there rather than
  // falling back to p1.dpp.
  net->AddFtpFile("p2.dpp", ArchiveWithDamage({{"z.txt", "zz"}}, {"z.txt"}));  // refused: damaged itself

  const PatchSession::RepairReport report = session->RepairArchive(nullptr);

  EXPECT_TRUE(report.repaired.empty());
  EXPECT_EQ(report.unrepaired, (std::vector<std::string>{"c.txt"}));
  // An older copy is never taken in place of one the newer patch might hold.
  for (const std::string& call : net->calls) EXPECT_EQ(call.find("p1.dpp"), std::string::npos) << call;
  session.reset();
  // c still has its damaged table's real size of 6.
  EXPECT_EQ(RealSizes(box / "ddata.dpk").at("c.txt"), 6u);
}

// A pass that stops tells the front end why, once: with the box it stops
// with, or on its own where it shows nothing else. The box's text stays the
// catalog's; the reason travels beside it.
TEST_F(PatchPass, AStoppedPassTellsWhyOnce) {
  FaultInjectingFileIo fullDisk;
  // The first write through this seam fails with ENOSPC.
  fullDisk.failWriteNumber = 1;
  fullDisk.failErrno = ENOSPC;
  struct Case {
    const char* name;
    std::function<void(PatchPass&)> arrange;
    std::string lastEvent;
    std::string reason;
    // Whether the stop came with a box or only a status line. Only a box carries a box reason.
    SessionLink::StopShown shown;
    FileIo* seam = nullptr;
  };
  const Case cases[] = {
      {"allow file answered with a short 404 page", [](PatchPass& t) { t.Page("patch_allow.txt", "no", 404); },
       "box: Morvane | webfolder access error[check the web folder limit]",
       "web.test:80 /dunpatch2/patch_allow.txt: HTTP status 404; patch_allow.txt: 2 bytes, 4 needed",
       SessionLink::StopShown::kBox},
      {"FTP host refuses", [](PatchPass& t) { t.net->failConnect = true; },
       "box: Error | Cannot connect to the ftp server.", "ftp.test:21: cannot connect", SessionLink::StopShown::kBox},
      {"disk full during the merge", [](PatchPass&) {}, "box: Error | ?? ?? ??", "ddata.dpk: no space left on device",
       SessionLink::StopShown::kBox, &fullDisk},
      {"package unlisted", [](PatchPass& t) { t.List("2 a.pgz\n3 b.dpp\n4 gone.pgz\n"); },
       "status: gone.pgz: ERROR, not a dpp or pgz file!",
       "ftp.test:21 /pub/morvane/DunPatch/gone.pgz: not in the server's listing", SessionLink::StopShown::kStatus},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    io = c.seam;
    Reset();
    Allow("allow");
    List("2 a.pgz\n3 b.dpp\n");
    Level(1);
    AddPackage("a.pgz", {PackageRecord::File("a.txt", "aaa"), PackageRecord::End()});
    net->AddFtpFile("b.dpp", ArchiveImage({{"b.txt", "bbb"}}));
    c.arrange(*this);

    session->Run();

    EXPECT_FALSE(session->finished());
    ASSERT_FALSE(link.events.empty());
    EXPECT_EQ(link.events.back(), c.lastEvent);
    // Exactly one stop per pass, with its reason text.
    EXPECT_EQ(link.stops, std::vector<std::string>{c.reason});
    EXPECT_EQ(link.stopShown, std::vector<SessionLink::StopShown>{c.shown});
    if (c.shown == SessionLink::StopShown::kBox) {
      EXPECT_EQ(link.boxReasons, link.stops);
    }
    io = nullptr;
  }
}
