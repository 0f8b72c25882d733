// Servers that misbehave during a pass: real loopback servers that stall or
// vanish in the middle of a transfer (with the client's time limits cut to
// seconds), and a scripted network for endless data, odd listings, a huge
// patch list and binary junk. Whatever happens the pass ends, says why,
// writes nothing outside the game directory and never advances the level
// after a failure.

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <tuple>

#include "package/PackageWriter.h"
#include "tests/hardening/HardeningFixtures.h"
#include "tests/support/LoopbackServers.h"
#include "transport/CurlNetworkClient.h"

namespace {

namespace fs = std::filesystem;

// Every path below `root`, with its size, for "nothing changed here".
std::map<std::string, uintmax_t> Tree(const fs::path& root) {
  std::map<std::string, uintmax_t> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    out[e.path().string()] = e.is_regular_file() ? e.file_size() : 0;
  }
  return out;
}

Bytes Package(const fs::path& scratch, const std::vector<PackageRecord>& records) {
  EXPECT_TRUE(PackageWriter::WriteRecords(scratch, records));
  Bytes bytes = Sandbox::readFile(scratch);
  fs::remove(scratch);
  return bytes;
}

// The game directory is a subfolder of the sandbox, beside a folder that
// nothing may touch.
class HostilePass : public testing::Test {
 protected:
  void SetUp() override {
    Sandbox::writeFile(outside / "keep.txt", "untouched");
    Sandbox::writeFile(game / PassRig::kArchive, ArchiveImage({{"data\\old.txt", "old"}}));
    outsideBefore = Tree(outside);
  }
  void TearDown() override { EXPECT_EQ(Tree(outside), outsideBefore); }

  // The pass stopped: not finished, level untouched, archive as it was.
  // Ends the session, which releases the archive.
  void ExpectStopped(PassRig& rig) {
    EXPECT_FALSE(rig.session->finished());
    EXPECT_FALSE(rig.StoredLevel());
    rig.session.reset();
    auto contents = ReadArchive(game / PassRig::kArchive);
    ASSERT_TRUE(contents);
    EXPECT_EQ(contents->size(), 1u);
  }

  std::string Status24(PassRig& rig, const std::string& name) {
    std::string text = rig.session->MessageText(MessageId::kCannotObtain);
    size_t at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, name);
    return "status: " + text;
  }

  Sandbox box;
  const fs::path game = box / "game";
  const fs::path outside = box / "outside";
  const bool made = fs::create_directories(game) && fs::create_directories(outside);
  ScopedChdir here{game};
  std::map<std::string, uintmax_t> outsideBefore;
};

// --- Real servers on 127.0.0.1 -------------------------------------------

class LoopbackPass : public HostilePass {
 protected:
  void SetUp() override {
    HostilePass::SetUp();
    fs::create_directories(webRoot / "dunpatch2");
    fs::create_directories(ftpDir);
    Sandbox::writeFile(webRoot / "dunpatch2" / "patch_allow.txt", "allow");
  }

  // A session on the real network client with time limits of two seconds.
  void Start(const std::vector<std::string>& ftpArgs, const std::vector<std::string>& httpArgs = {}) {
    http = StartHttpServer(webRoot, httpArgs);
    ftp = StartFtpServer(ftpRoot, ftpArgs);
    ASSERT_TRUE(http && ftp);
    PatchSession::Setup setup;
    setup.serviceType = 1;
    setup.region = 0;
    setup.hosts = HostOverrides{http->hostPort(), ftp->hostPort(), "site.test"};
    setup.network = std::make_unique<CurlNetworkClient>(CurlTimeouts{2, 2});
    setup.retryPause = std::chrono::milliseconds(10);
    rig.session = std::make_unique<PatchSession>(std::move(setup));
    rig.session->SetLink(&rig.link);
  }

  const fs::path webRoot = box / "web";
  const fs::path ftpRoot = box / "ftp";
  const fs::path ftpDir = ftpRoot / "pub" / "morvane" / "DunPatch";
  std::unique_ptr<LoopbackServer> http, ftp;
  PassRig rig{game};
};

TEST_F(LoopbackPass, ServerThatStallsOrVanishesMidTransferStopsThePass) {
  const Bytes patch = ArchiveImage({{"data\\big.bmp", Noise(200000, 3)}});
  const Bytes package =
      Package(box / "p.pgz", {PackageRecord::File("big.txt", Noise(200000, 4)), PackageRecord::End()});
  for (const auto& [name, bytes, knob] :
       std::vector<std::tuple<std::string, Bytes, std::string>>{{"1.dpp", patch, "--stall-after"},
                                                                {"1.pgz", package, "--stall-after"},
                                                                {"1.dpp", patch, "--drop-after"},
                                                                {"1.pgz", package, "--drop-after"}}) {
    SCOPED_TRACE(name + " " + knob);
    for (const auto& e : fs::directory_iterator(ftpDir)) fs::remove(e.path());
    Sandbox::writeFile(ftpDir / name, bytes);
    Sandbox::writeFile(webRoot / "dunpatch2" / "patch2.txt", "1 " + name + "\n");
    Start({knob, "5000", "--stall-seconds", "30"});
    auto began = std::chrono::steady_clock::now();
    rig.session->Run();
    // Ended by the time limit, long before the server would go on.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(25));
    EXPECT_TRUE(rig.link.Has(Status24(rig, name)));
    ExpectStopped(rig);
    rig.link = RecordingLink();
  }
}

TEST_F(LoopbackPass, StalledPatchListFetchEndsAndKeepsThePreviousCopy) {
  Sandbox::writeFile(webRoot / "dunpatch2" / "patch2.txt", "1 1.dpp\n" + std::string(20000, '#'));
  Sandbox::writeFile(game / "patch2.txt", "0 nothing-new.dpp\n");
  Start({}, {"--stall-after", "100", "--fault-files", "patch2.txt", "--stall-seconds", "30"});
  auto began = std::chrono::steady_clock::now();
  rig.session->Run();
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(25));
  // The old local list says there is nothing to do: the pass finishes
  // without touching the level.
  EXPECT_TRUE(rig.session->finished());
  const Bytes previous = Sandbox::readFile(game / "patch2.txt");
  EXPECT_EQ(std::string(previous.begin(), previous.end()), "0 nothing-new.dpp\n");
  EXPECT_FALSE(rig.StoredLevel());
}

// --- Scripted network ------------------------------------------------------

// Sends bytes without end (up to a bound the test would notice) for the
// files named in `endless`.
class EndlessNetwork : public FakeNetworkClient {
 public:
  RetrieveResult Retrieve(const std::string& name, uint64_t offset, size_t pieceSize, const PieceSink& sink) override {
    if (endless.count(name) == 0) return FakeNetworkClient::Retrieve(name, offset, pieceSize, sink);
    Bytes piece(pieceSize, 'x');
    for (sent = 0; sent < (256u << 20); sent += pieceSize) {
      if (!sink(piece.data(), piece.size())) return RetrieveResult::kAborted;
    }
    return RetrieveResult::kComplete;
  }
  std::set<std::string> endless;
  size_t sent = 0;
};

class ScriptedPass : public HostilePass {
 protected:
  void SetUp() override {
    HostilePass::SetUp();
    auto fake = std::make_unique<EndlessNetwork>();
    net = fake.get();
    rig.net = fake.get();
    PatchSession::Setup setup;
    setup.serviceType = 1;
    setup.region = 0;
    setup.hosts = HostOverrides{"web.test", "ftp.test", "site.test"};
    setup.network = std::move(fake);
    rig.session = std::make_unique<PatchSession>(std::move(setup));
    rig.session->SetLink(&rig.link);
    rig.Page("patch_allow.txt", "allow");
  }
  EndlessNetwork* net = nullptr;
  PassRig rig{game};
};

TEST_F(ScriptedPass, EndlessDownloadIsCutAtTheListedSize) {
  for (const std::string name : {"1.dpp", "1.pgz"}) {
    SCOPED_TRACE(name);
    SetUp();
    rig.Page("patch2.txt", "1 " + name + "\n");
    net->AddFtpFile(name, Bytes(1000, 'x'));
    net->endless.insert(name);
    rig.session->Run();
    EXPECT_TRUE(rig.link.Has(Status24(rig, name)));
    EXPECT_LT(net->sent, 100000u);
    if (fs::exists(game / name)) {
      EXPECT_LT(fs::file_size(game / name), 100000u);
    }
    ExpectStopped(rig);
    fs::remove(game / name);
  }
}

TEST_F(ScriptedPass, OddListingEntriesDoNotDisturbThePass) {
  rig.Page("patch2.txt", "1 1.dpp\n2 2.pgz\n");
  net->AddFtpFile("1.dpp", ArchiveImage({{"data\\new.txt", "new"}}));
  net->AddFtpFile("2.pgz", Package(box / "p.pgz", {PackageRecord::File("two.txt", "2"), PackageRecord::End()}));
  // Reported again with a wrong size first: the later report counts.
  net->listing.insert(net->listing.begin(), FtpListEntry{"2.pgz", 7});
  for (const std::string& odd :
       {std::string(5000, 'n'), std::string("name with spaces.dpp"), std::string(".."), std::string("../escape.pgz"),
        std::string("dir/inner.pgz"), std::string(""), std::string("folder")}) {
    net->listing.push_back({odd, 0});
  }
  rig.session->Run();
  EXPECT_TRUE(rig.session->finished());
  EXPECT_EQ(rig.StoredLevel(), 2u);
  EXPECT_TRUE(fs::exists(game / "two.txt"));
  rig.session.reset();
  auto contents = ReadArchive(game / PassRig::kArchive);
  ASSERT_TRUE(contents);
  EXPECT_EQ(contents->at("data\\new.txt"), "new");
}

TEST_F(ScriptedPass, PatchListOfAMillionLinesIsHandled) {
  std::string list;
  list.reserve(20u << 20);
  for (int i = 1; i <= 1000000; ++i) list += std::to_string(i) + " f" + std::to_string(i) + ".pgz\n";
  rig.Page("patch2.txt", list);
  Sandbox::writeFile(game / "dpatch.inf", Bytes{0x3F, 0x42, 0x0F, 0});  // 999999
  net->AddFtpFile("f1000000.pgz",
                  Package(box / "p.pgz", {PackageRecord::File("last.txt", "last"), PackageRecord::End()}));
  rig.session->Run();
  EXPECT_TRUE(rig.session->finished());
  EXPECT_EQ(rig.StoredLevel(), 1000000u);
  EXPECT_TRUE(fs::exists(game / "last.txt"));
  EXPECT_EQ(net->CountCalls("Retrieve "), 1u);
}

TEST_F(ScriptedPass, BinaryJunkInTheAllowFileOrThePatchList) {
  std::string junk = Noise(5000, 11);
  junk[0] = 'x';  // never "deny" by chance
  struct Case {
    std::string allow;
    std::string list;
    int finishes;  // 1 finishes, 0 stops, -1 either (junk may hold no number)
  };
  for (const auto& [allow, list, finishes] : std::vector<Case>{
           {junk, "", 1},                               // junk allow admits; no list: nothing to do
           {std::string("\0\xff", 2), "1 a.dpp\n", 0},  // too short: the access box
           {"allow", junk, -1},                         // junk list: nothing listed to fetch
           {"allow", std::string(300, '\0') + "\n1 a.dpp", 0},
       }) {
    SetUp();
    fs::remove(game / "patch2.txt");
    rig.Page("patch_allow.txt", allow);
    if (!list.empty()) rig.Page("patch2.txt", list);
    rig.session->Run();
    if (finishes >= 0) {
      EXPECT_EQ(rig.session->finished(), finishes == 1);
    }
    EXPECT_FALSE(rig.StoredLevel());
    rig.session.reset();
    EXPECT_TRUE(ReadArchive(game / PassRig::kArchive));
  }
}

}  // namespace
