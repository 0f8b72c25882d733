#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "archive/ArchiveBuilder.h"
#include "package/PackageWriter.h"
#include "platform/MessageId.h"
#include "platform/OutputCharset.h"
#include "platform/StatusText.h"
#include "resources/strings/Language.h"
#include "tests/support/CommandRun.h"
#include "tests/support/LoopbackServers.h"
#include "tests/support/PackagedServers.h"
#include "tests/support/Sandbox.h"
#include "tests/support/TestData.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

using RunResult = CommandResult;

// The client the passes run: this build's test variant of patchclient, or the
// program PATCHCLIENT_TEST_CLIENT names, another build of the same variant
// (the Windows one, through a script that starts it under Wine).
std::string ClientExe() {
  const char* other = std::getenv("PATCHCLIENT_TEST_CLIENT");
  return other != nullptr && *other != '\0' ? std::string(other) : std::string(PATCHCLIENT_TEST_EXE);
}
bool WindowsClient() { return ClientExe() != PATCHCLIENT_TEST_EXE; }

// Runs `exe` in `dir` with standard input and output not terminals, with no
// language asked for by the environment except in `environment`
// ("NAME=VALUE ..."), and short pauses before a broken download is resumed.
// Standard error goes to `errFile`; `wrapper` is a command the client is
// started through ("flock FILE").
RunResult RunClient(const std::string& exe, const fs::path& dir, const std::string& args, const std::string& hosts,
                    const std::string& environment = "", const std::string& errFile = "/dev/null",
                    const std::string& wrapper = "") {
  std::string command = "cd " + Quote(dir.string()) +
                        " && env -u LANGUAGE -u LC_ALL -u LC_MESSAGES -u LANG -u LC_CTYPE " + environment +
                        " PATCHCLIENT_TEST_RETRY_PAUSE_MS=50 PATCHCLIENT_TEST_HOSTS=" + Quote(hosts) + " " + wrapper +
                        " " + Quote(exe) + " " + args + " </dev/null 2>" + Quote(errFile);
  return RunCommand(command);
}

// A publisher (web folder and FTP patch directory) and a game directory, with
// the servers started on demand so a test can choose their fault knobs.
class HeadlessPass : public testing::Test {
 protected:
  void SetUp() override {
    web = box / "web" / "dunpatch2";
    ftp = box / "ftp" / "pub" / "morvane" / "DunPatch";
    game = box / "game";
    fs::create_directories(web);
    fs::create_directories(ftp);
    fs::create_directories(game);
    Sandbox::writeFile(web / "patch_allow.txt", std::string("allow"));
    Sandbox::writeFile(game / "ddata.dpk", ArchiveImage({{"base.txt", "base"}}));
  }

  // Three patches, archive patches and packages interleaved.
  void PublishThreePatches() {
    Sandbox::writeFile(web / "patch2.txt", std::string("1 one.dpp\n2 two.pgz\n3 three.dpp\n"));
    Sandbox::writeFile(ftp / "one.dpp", ArchiveImage({{"one.txt", "first"}}));
    ASSERT_TRUE(PackageWriter::WriteRecords(
        ftp / "two.pgz", {PackageRecord::Directory("data"),
                          PackageRecord::File("data\\two.bin", RandomBytes(64 * 1024, 7)), PackageRecord::End()}));
    Bytes noise = RandomBytes(16 * 1024, 7);  // incompressible, so the patch is large enough to break mid-way
    Sandbox::writeFile(ftp / "three.dpp",
                       ArchiveImage({{"one.txt", "replaced"}, {"three.bin", std::string(noise.begin(), noise.end())}}));
  }

  bool StartServers(const std::vector<std::string>& ftpFaults = {}) {
    http = StartHttpServer(box / "web");
    ftpServer = StartFtpServer(box / "ftp", ftpFaults);
    return http != nullptr && ftpServer != nullptr;
  }
  std::string Hosts() const {
    return "web=" + http->hostPort() + ";ftp=" + ftpServer->hostPort() + ";site=" + http->hostPort();
  }
  RunResult Run(const std::string& args = "--headless --compact=no", const std::string& environment = "") {
    return RunClient(ClientExe(), game, args, Hosts(), environment);
  }
  // The same, with standard error's lines in `*err`.
  RunResult RunWithErrors(std::vector<std::string>* err, const std::string& args = "--headless --compact=no",
                          const std::string& hosts = "", const std::string& wrapper = "") {
    const fs::path errFile = box / "stderr.txt";
    RunResult result =
        RunClient(ClientExe(), game, args, hosts.empty() ? Hosts() : hosts, "", errFile.string(), wrapper);
    err->clear();
    std::string text;
    for (uint8_t byte : Sandbox::readFile(errFile)) text.push_back(static_cast<char>(byte));
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      err->push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return result;
  }
  // Back to the state before the first pass: the base archive and no level.
  void ResetGame() {
    fs::remove_all(game);
    fs::create_directories(game);
    Sandbox::writeFile(game / "ddata.dpk", ArchiveImage({{"base.txt", "base"}}));
  }

  Sandbox box;
  fs::path web, ftp, game;
  std::unique_ptr<LoopbackServer> http;
  std::unique_ptr<LoopbackServer> ftpServer;
};

TEST_F(HeadlessPass, FullPassThenNothingToDo) {
  PublishThreePatches();
  ASSERT_TRUE(StartServers());

  RunResult first = Run();
  EXPECT_EQ(first.exitCode, 0);
  for (const std::string& line : first.lines) {
    bool known = false;
    for (const char* prefix : {"status: ", "progress: ", "notice: ", "start: enabled"}) {
      known = known || line.rfind(prefix, 0) == 0;
    }
    EXPECT_TRUE(known) << line;
  }
  // The downloads in list order, and the transfers' last reports.
  std::vector<std::string> starts;
  for (const std::string& line : first.lines) {
    if (line.find("starting download") != std::string::npos) starts.push_back(line);
  }
  EXPECT_EQ(starts,
            (std::vector<std::string>{"status: one.dpp: starting download...", "status: two.pgz: starting download...",
                                      "status: three.dpp: starting download..."}));
  uintmax_t packageSize = fs::file_size(ftp / "two.pgz");
  EXPECT_TRUE(first.Has("status: two.pgz - " + std::to_string(packageSize) + "/" + std::to_string(packageSize)));
  EXPECT_TRUE(first.Has("notice: http://" + http->hostPort() + "/gamenotice/Dunmere.html"));
  ASSERT_GE(first.lines.size(), 2u);
  EXPECT_EQ(first.lines[first.lines.size() - 2], "start: enabled");
  EXPECT_EQ(first.lines.back(), "status: Finished patching!");
  EXPECT_EQ(StoredLevel(game / "dpatch.inf"), 3u);
  EXPECT_EQ(Sandbox::readFile(game / "data" / "two.bin"), RandomBytes(64 * 1024, 7));
  EXPECT_FALSE(fs::exists(game / "two.pgz"));
  // Patch 3 replaced what patch 1 brought: one pass leaves what three would.
  const auto contents = ReadArchive(game / "ddata.dpk");
  ASSERT_TRUE(contents);
  EXPECT_EQ(contents->at("one.txt"), "replaced");

  RunResult second = Run();
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_FALSE(second.Has("status: Connecting to patch server..."));
  EXPECT_FALSE(second.HasPrefix("question: "));
  ASSERT_GE(second.lines.size(), 2u);
  EXPECT_EQ(second.lines[second.lines.size() - 2], "start: enabled");
  EXPECT_EQ(StoredLevel(game / "dpatch.inf"), 3u);
}

// The message lines of a pass: every line but the transfers' pieces
// ("status: NAME - DONE/TOTAL") and the percentages.
std::vector<std::string> MessageLines(const RunResult& result) {
  std::vector<std::string> kept;
  for (const std::string& line : result.lines) {
    if (line.rfind("progress: ", 0) == 0) continue;
    size_t dash = line.rfind(" - ");
    if (line.rfind("status: ", 0) == 0 && dash != std::string::npos &&
        line.find_first_not_of("0123456789/", dash + 3) == std::string::npos) {
      continue;
    }
    kept.push_back(line);
  }
  return kept;
}

std::string MessageLine(Language language, MessageId id, const std::string& name = "") {
  char text[256];
  StringLoaderFor(language)(static_cast<uint32_t>(id), text, sizeof text);
  return "status: " + StatusTextWithName(text, name);
}

TEST_F(HeadlessPass, MessagesInTheCatalogTheEnvironmentOrTheOptionAsksFor) {
  PublishThreePatches();
  ASSERT_TRUE(StartServers());
  // With no language asked for, the lines are the program's table's texts
  // byte for byte, question marks and all.
  const std::vector<std::string> program = {
      "notice: http://" + http->hostPort() + "/gamenotice/Dunmere.html",
      "status: Connecting to patch server...",
      "status: one.dpp: starting download...",
      "status: two.pgz: starting download...",
      "status: two.pgz ??? ??? ???.",
      "status: two.pgz ?? ??? ???.",
      "status: two ??? ????.",
      "status: two ?? ???",
      "status: three.dpp: starting download...",
      "status: Finished downloading patches.",
      "status: ???? ?? ????.",
      "start: enabled",
      "status: Finished patching!",
  };
  auto expected = [&](Language language) {
    return std::vector<std::string>{
        program[0],
        MessageLine(language, MessageId::kConnecting),
        MessageLine(language, MessageId::kStartingDownload, "one.dpp"),
        MessageLine(language, MessageId::kStartingDownload, "two.pgz"),
        MessageLine(language, MessageId::kDecompressing, "two.pgz"),
        MessageLine(language, MessageId::kUnpacking, "two.pgz"),
        MessageLine(language, MessageId::kMakingDirectory, "two"),
        MessageLine(language, MessageId::kWritingFile, "two"),
        MessageLine(language, MessageId::kStartingDownload, "three.dpp"),
        MessageLine(language, MessageId::kDownloadsDone),
        MessageLine(language, MessageId::kMerging),
        "start: enabled",
        MessageLine(language, MessageId::kFinished),
    };
  };
  ASSERT_EQ(expected(Language::kProgram), program);
  EXPECT_EQ(expected(Language::kKorean)[4], "status: two.pgz 압축을 푸는 중입니다.");
  EXPECT_EQ(expected(Language::kEnglish)[10], "status: Updating the resource archive.");

  const std::tuple<const char*, const char*, Language> cases[] = {
      {"", "", Language::kProgram},
      {"LANG=C", "", Language::kProgram},
      {"LANG=POSIX LANGUAGE=ko", "", Language::kProgram},
      {"LANG=fr_FR.UTF-8", "", Language::kProgram},
      {"LANGUAGE=ko", "", Language::kKorean},
      {"LC_ALL=ko_KR.UTF-8", "", Language::kKorean},
      {"LC_MESSAGES=ko_KR.UTF-8", "", Language::kKorean},
      {"LANG=ko_KR.UTF-8", "", Language::kKorean},
      {"LANG=C", "--lang=ko", Language::kKorean},
      {"LANGUAGE=en", "", Language::kEnglish},
      {"LC_ALL=en_US.UTF-8", "", Language::kEnglish},
      {"LC_MESSAGES=en_GB", "", Language::kEnglish},
      {"LANG=en_US.UTF-8", "", Language::kEnglish},
      {"LANG=ko_KR.UTF-8", "--lang=en", Language::kEnglish},
  };
  for (const auto& [environment, option, language] : cases) {
    SCOPED_TRACE(std::string(environment) + " " + option);
    ResetGame();
    RunResult result = Run(std::string("--headless --compact=no ") + option, environment);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(MessageLines(result), expected(language));
    EXPECT_EQ(StoredLevel(game / "dpatch.inf"), 3u);
  }
}

TEST_F(HeadlessPass, LinesAreWrittenInTheLocalesCharacterSet) {
  if (WindowsClient()) GTEST_SKIP() << "the Windows client writes UTF-8 whatever the locale";
  // A Korean EUC locale of our own, made where the C library is told to look.
  fs::path locales = box / "locales";
  fs::create_directories(locales);
  std::string make = "localedef -i ko_KR -f EUC-KR " + Quote((locales / "ko_KR.EUC-KR").string()) + " >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0 || !fs::exists(locales / "ko_KR.EUC-KR")) {
    GTEST_SKIP() << "no ko_KR locale source to build an EUC-KR locale from (Debian package locales)";
  }
  PublishThreePatches();
  ASSERT_TRUE(StartServers());
  const std::string korean = MessageLine(Language::kKorean, MessageId::kDecompressing, "two.pgz");
  const std::string question = "question: Error | 20% 이상 공간이 낭비되고 있습니다. 팩을 새로 만드시겠습니까..?";
  fs::resize_file(game / "ddata.dpk", 26u << 20);
  RunResult euc = Run("--headless --compact=no", "LOCPATH=" + Quote(locales.string()) + " LANG=ko_KR.EUC-KR");
  EXPECT_EQ(euc.exitCode, 0);
  OutputCharset cp949("EUC-KR");
  ASSERT_EQ(cp949.name(), "CP949");
  EXPECT_TRUE(euc.Has(cp949.Encode(korean)));
  EXPECT_TRUE(euc.Has(cp949.Encode(question)));
  EXPECT_FALSE(euc.Has(korean));

  // A UTF-8 locale, or one the system does not have (the C locale then), gets
  // UTF-8.
  for (const char* environment : {"LANG=C.UTF-8 LANGUAGE=ko", "LANG=ko_KR.NOSUCHCHARSET"}) {
    ResetGame();
    fs::resize_file(game / "ddata.dpk", 26u << 20);
    RunResult utf8 = Run("--headless --compact=no", environment);
    EXPECT_EQ(utf8.exitCode, 0) << environment;
    EXPECT_EQ(utf8.Has(korean), std::string(environment) != "LANG=C.UTF-8 LANGUAGE=ko") << environment;
    EXPECT_TRUE(utf8.Has(question)) << environment;
  }
}

TEST_F(HeadlessPass, ConnectionDroppedMidTransferStopsAndTheNextRunRecovers) {
  for (const char* file : {"two.pgz", "three.dpp"}) {
    SCOPED_TRACE(file);
    ResetGame();
    PublishThreePatches();
    ASSERT_TRUE(StartServers({"--drop-after", "1000", "--fault-files", file}));

    std::vector<std::string> err;
    RunResult broken = RunWithErrors(&err);
    EXPECT_EQ(broken.exitCode, 1);
    EXPECT_EQ(broken.lines.back(), std::string("status: ") + file + ": ERROR, not a dpp or pgz file!");
    EXPECT_EQ(err, std::vector<std::string>{"error: " + ftpServer->hostPort() + " /pub/morvane/DunPatch/" + file +
                                            ": connection dropped"});
    EXPECT_FALSE(broken.Has("start: enabled"));
    EXPECT_FALSE(fs::exists(game / "dpatch.inf"));

    ftpServer.reset();
    ftpServer = StartFtpServer(box / "ftp");
    ASSERT_NE(ftpServer, nullptr);
    RunResult retry = Run();
    EXPECT_EQ(retry.exitCode, 0);
    EXPECT_EQ(StoredLevel(game / "dpatch.inf"), 3u);
  }
}

// Transfers that break are taken up again where they stopped: the server's
// log shows REST at the byte of the break (or at the end of what an earlier
// pass left of a package). A server that cannot resume sends the file again
// from byte 0. A break at the same byte every time stops the pass with the
// file named once the further attempts are spent, and the level stays.
TEST_F(HeadlessPass, BrokenTransfersAreResumedWhereTheyStopped) {
  struct Case {
    const char* label;
    std::vector<std::string> faults;
    size_t leftover;  // bytes of two.pgz an earlier pass left in the game directory
    bool finishes;
    std::vector<std::pair<std::string, size_t>> logged;  // command, times
  };
  const Case cases[] = {
      {"dropped once", {"--drop-once-after", "5000"}, 0, true, {{"REST 5000", 2}, {"RETR two.pgz", 2}}},
      {"a leftover part of a package", {}, 20000, true, {{"REST 20000", 1}, {"RETR two.pgz", 1}}},
      {"a server that cannot resume",
       {"--drop-once-after", "5000", "--refuse-rest"},
       0,
       true,
       {{"REST 5000", 2}, {"RETR two.pgz", 2}, {"RETR three.dpp", 2}}},
      {"dropped every time",
       {"--drop-after", "5000", "--fault-files", "three.dpp"},
       0,
       false,
       {{"REST 5000", 3}, {"RETR three.dpp", 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ResetGame();
    PublishThreePatches();
    const Bytes package = Sandbox::readFile(ftp / "two.pgz");
    if (c.leftover > 0) Sandbox::writeFile(game / "two.pgz", Bytes(package.begin(), package.begin() + c.leftover));
    const fs::path log = box / "commands.log";
    fs::remove(log);
    std::vector<std::string> faults = c.faults;
    faults.insert(faults.end(), {"--command-log", log.string()});
    ASSERT_TRUE(StartServers(faults));

    RunResult result = Run();
    const Bytes logged = Sandbox::readFile(log);
    const std::string commands(logged.begin(), logged.end());
    for (const auto& [command, times] : c.logged) {
      size_t found = 0;
      for (size_t at = commands.find(command + "\n"); at != std::string::npos;
           at = commands.find(command + "\n", at + 1)) {
        found += at == 0 || commands[at - 1] == '\n';
      }
      EXPECT_EQ(found, times) << command;
    }
    if (c.finishes) {
      EXPECT_EQ(result.exitCode, 0);
      EXPECT_EQ(StoredLevel(game / "dpatch.inf"), 3u);
      EXPECT_EQ(Sandbox::readFile(game / "data" / "two.bin"), RandomBytes(64 * 1024, 7));
      EXPECT_TRUE(result.Has("status: two.pgz: resuming the transfer..."));
    } else {
      EXPECT_EQ(result.exitCode, 1);
      EXPECT_EQ(result.lines.back(), "status: three.dpp: ERROR, not a dpp or pgz file!");
      EXPECT_EQ(std::count(result.lines.begin(), result.lines.end(), "status: three.dpp: resuming the transfer..."), 3);
      EXPECT_FALSE(fs::exists(game / "dpatch.inf"));
    }
    ftpServer.reset();
    http.reset();
  }
}

// The servers publishers run: the allow file and a patch list saved by an
// editor (byte-order mark, CR LF line ends) from nginx, the patches from
// anonymous vsftpd, the package resumed by REST from what an earlier run
// left of it.
TEST_F(HeadlessPass, WholePassAgainstVsftpdAndNginx) {
  PublishThreePatches();
  Sandbox::writeFile(web / "patch2.txt", std::string("\xEF\xBB\xBF"
                                                     "1 one.dpp\r\n2 two.pgz\r\n3 three.dpp\r\n"));
  const Bytes package = Sandbox::readFile(ftp / "two.pgz");
  Sandbox::writeFile(game / "two.pgz", Bytes(package.begin(), package.begin() + 9000));
  std::string why;
  auto vsftpd = PackagedServer::Start(PackagedServer::Kind::kVsftpd, box / "ftp", box / "vsftpd", &why);
  if (!vsftpd) GTEST_SKIP() << why;
  auto nginx = PackagedServer::Start(PackagedServer::Kind::kNginx, box / "web", box / "nginx", &why);
  if (!nginx) GTEST_SKIP() << why;
  const std::string hosts = "web=" + nginx->hostPort() + ";ftp=" + vsftpd->hostPort() + ";site=" + nginx->hostPort();

  RunResult result = RunClient(ClientExe(), game, "--headless --compact=no", hosts);
  EXPECT_EQ(result.exitCode, 0);
  // The first line of the list was not lost to the mark.
  EXPECT_TRUE(result.Has("status: one.dpp: starting download..."));
  EXPECT_TRUE(result.Has("status: two.pgz: resuming the transfer..."));
  EXPECT_EQ(StoredLevel(game / "dpatch.inf"), 3u);
  EXPECT_EQ(Sandbox::readFile(game / "data" / "two.bin"), RandomBytes(64 * 1024, 7));
  const auto contents = ReadArchive(game / "ddata.dpk");
  ASSERT_TRUE(contents);
  EXPECT_EQ(contents->at("base.txt"), "base");
  EXPECT_EQ(contents->at("one.txt"), "replaced");
  EXPECT_EQ(contents->count("three.bin"), 1u);
}

// The limit holds the whole pass's transfers to the rate: about 85 KiB of
// patches at 40 KiB a second take two seconds, where the same pass without
// it takes a fraction of one.
TEST_F(HeadlessPass, LimitRateHoldsTheTransfersToTheRate) {
  PublishThreePatches();
  ASSERT_TRUE(StartServers());
  const auto began = std::chrono::steady_clock::now();
  RunResult result = Run("--headless --compact=no --limit-rate=40K");
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(StoredLevel(game / "dpatch.inf"), 3u);
  EXPECT_GE(took, std::chrono::milliseconds(1500));
}

// Every pass that stops says why in one line on standard error, naming the
// host and port, the file and the cause, while standard output keeps exactly
// the lines it always had (none at all where the pass shows nothing). An
// error status of a web-folder file the pass goes on without is a warning.
TEST_F(HeadlessPass, EveryStopSaysWhyOnStandardError) {
  PublishThreePatches();
  ASSERT_TRUE(StartServers());
  const std::string webHost = http->hostPort();
  const std::string ftpHost = ftpServer->hostPort();
  const std::string closed = "127.0.0.1:" + std::to_string(ClosedLoopbackPort());
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string hosts;  // empty: the running servers
    std::string wrapper;
    int exitCode;
    std::string lastLine;  // of standard output; empty: no output at all
    std::string errLine;
  };
  const Case cases[] = {
      {"web server unreachable, no local allow file", [] {}, "web=" + closed + ";ftp=" + ftpHost + ";site=" + webHost,
       "", 1, "",
       "error: " + closed +
           " /dunpatch2/patch_allow.txt: connection refused; patch_allow.txt: no such file or directory"},
      {"FTP server unreachable", [] {}, "web=" + webHost + ";ftp=" + closed + ";site=" + webHost, "", 1,
       "box: Error | Cannot connect to the ftp server.", "error: " + closed + ": connection refused"},
      {"file not listed", [&] { fs::remove(ftp / "two.pgz"); }, "", "", 1,
       "status: two.pgz: ERROR, not a dpp or pgz file!",
       "error: " + ftpHost + " /pub/morvane/DunPatch/two.pgz: not in the server's listing"},
      {"archive held by another process", [] {}, "", "flock ddata.dpk", 1, "box: Error | ?? ?? ??",
       "error: ddata.dpk: held by another process"},
      {"service closed", [&] { Sandbox::writeFile(web / "patch_allow.txt", std::string("deny")); }, "", "", 1,
       "progress: 100",
       "error: " + webHost + " /dunpatch2/patch_allow.txt: the service is closed (the allow file says deny)"},
      {"allow file too short", [&] { Sandbox::writeFile(web / "patch_allow.txt", std::string("al")); }, "", "", 1,
       "box: Morvane | webfolder access error[check the web folder limit]",
       "error: patch_allow.txt: 2 bytes, 4 needed"},
      {"patch list missing on the server", [&] { fs::remove(web / "patch2.txt"); }, "", "", 0,
       "status: Finished patching!", "warning: " + webHost + " /dunpatch2/patch2.txt: HTTP status 404"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // flock(1) holds a lock of the Unix system's that the Windows client's
    // lock (Wine's, among Windows programs) does not see.
    if (!c.wrapper.empty() && WindowsClient()) continue;
    ResetGame();
    PublishThreePatches();
    Sandbox::writeFile(web / "patch_allow.txt", std::string("allow"));
    c.arrange();
    std::vector<std::string> err;
    RunResult result = RunWithErrors(&err, "--headless --compact=no", c.hosts, c.wrapper);
    EXPECT_EQ(result.exitCode, c.exitCode);
    if (c.lastLine.empty()) {
      EXPECT_EQ(result.output, "");
    } else {
      ASSERT_FALSE(result.lines.empty());
      EXPECT_EQ(result.lines.back(), c.lastLine);
    }
    for (const std::string& line : result.lines) EXPECT_EQ(line.find(": connection refused"), std::string::npos);
    EXPECT_EQ(err, std::vector<std::string>{c.errLine});
  }
}

// The plain lines a JSON event stands for, as the client prints them without
// --json; events the plain format does not show on standard output (warning,
// error, result) stand for none.
std::vector<std::string> PlainLinesOf(const nlohmann::json& event) {
  const std::string kind = event.at("event");
  if (kind == "status") return {"status: " + event.at("text").get<std::string>()};
  if (kind == "progress") {
    const std::string percent = "progress: " + std::to_string(event.at("percent").get<int>());
    if (!event.contains("file")) return {percent};
    return {"status: " + event.at("file").get<std::string>() + " - " +
                std::to_string(event.at("bytes").get<uint64_t>()) + "/" +
                std::to_string(event.at("total").get<uint64_t>()),
            percent};
  }
  if (kind == "box" || kind == "question") {
    return {kind + ": " + event.at("caption").get<std::string>() + " | " + event.at("text").get<std::string>()};
  }
  if (kind == "answer") return {"answer: " + event.at("answer").get<std::string>()};
  if (kind == "notice") return {"notice: " + event.at("url").get<std::string>()};
  if (kind == "start") return {"start: enabled"};
  if (kind == "launch") return {"launch: " + event.at("command").get<std::string>()};
  return {};
}

// The same pass run twice, plainly and with --json: event by event the JSON
// stream says what the lines say, with the numbers and ids the lines only
// word, and closes with the result.
TEST_F(HeadlessPass, JsonEventsFollowThePlainLinesOfTheSamePass) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    int exitCode;
    uint32_t level;
  };
  const Case cases[] = {
      {"whole pass with the compaction question", [&] { fs::resize_file(game / "ddata.dpk", 26u << 20); }, 0, 3},
      {"pass stopped on an unlisted file", [&] { fs::remove(ftp / "three.dpp"); }, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetGame();
    PublishThreePatches();
    c.arrange();
    if (!http) {
      ASSERT_TRUE(StartServers());
    }
    std::vector<std::string> plainErr;
    RunResult plain = RunWithErrors(&plainErr, "--headless --compact=yes");
    ResetGame();
    c.arrange();
    std::vector<std::string> jsonErr;
    RunResult json = RunWithErrors(&jsonErr, "--headless --compact=yes --json");
    EXPECT_EQ(plain.exitCode, c.exitCode);
    EXPECT_EQ(json.exitCode, c.exitCode);
    EXPECT_EQ(jsonErr, plainErr);

    // Each line is a JSON object to a parser we did not write as well.
    const fs::path stream = box / "events.jsonl";
    Sandbox::writeFile(stream, json.output);
    EXPECT_EQ(std::system(("python3 -c 'import json,sys\nfor l in open(sys.argv[1], encoding=\"utf-8\"): "
                           "assert isinstance(json.loads(l), dict)' " +
                           Quote(stream.string()))
                              .c_str()),
              0);
    std::vector<nlohmann::json> events;
    RunResult asLines;
    for (const std::string& line : json.lines) {
      nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
      ASSERT_FALSE(event.is_discarded()) << line;
      events.push_back(event);
      for (const std::string& plainLine : PlainLinesOf(event)) asLines.lines.push_back(plainLine);
    }
    EXPECT_EQ(MessageLines(asLines), MessageLines(plain));

    // Catalog messages carry their id and the name they were given.
    bool sawDecompressing = false;
    for (const nlohmann::json& event : events) {
      if (event["event"] == "status" && event.value("id", 0) == 26) {
        EXPECT_EQ(event["args"], nlohmann::json::array({"two.pgz"}));
        sawDecompressing = true;
      }
      if (event["event"] == "status" && event["text"] == "Connecting to patch server...") {
        EXPECT_EQ(event["id"], 16);
        EXPECT_EQ(event["args"], nlohmann::json::array());
      }
    }
    EXPECT_TRUE(sawDecompressing);
    // Every transfer that ran to its end shows its last piece complete.
    std::map<std::string, nlohmann::json> lastPiece;
    for (const nlohmann::json& event : events) {
      if (event["event"] == "progress" && event.contains("file")) lastPiece[event["file"]] = event;
    }
    for (const char* file : {"one.dpp", "two.pgz"}) {
      ASSERT_EQ(lastPiece.count(file), 1u) << file;
      EXPECT_EQ(lastPiece[file]["bytes"], fs::file_size(ftp / file)) << file;
      EXPECT_EQ(lastPiece[file]["total"], fs::file_size(ftp / file)) << file;
      EXPECT_EQ(lastPiece[file]["percent"], 100) << file;
      EXPECT_GE(lastPiece[file]["rate"].get<uint64_t>(), 0u);
    }
    // A stop's reason is in the stream as on standard error.
    if (c.exitCode != 0) {
      ASSERT_GE(events.size(), 2u);
      const nlohmann::json& error = events[events.size() - 2];
      EXPECT_EQ(error["event"], "error");
      ASSERT_EQ(plainErr.size(), 1u);
      EXPECT_EQ("error: " + error["reason"].get<std::string>(), plainErr[0]);
    }
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(
        events.back(),
        (nlohmann::json{{"event", "result"}, {"exit", c.exitCode}, {"finished", c.exitCode == 0}, {"level", c.level}}));
  }
}

TEST_F(HeadlessPass, DeniedAccessShowsTheClosedPage) {
  Sandbox::writeFile(web / "patch_allow.txt", std::string("deny"));
  PublishThreePatches();
  ASSERT_TRUE(StartServers());
  RunResult result = Run();
  EXPECT_EQ(result.exitCode, 1);
  ASSERT_GE(result.lines.size(), 2u);
  EXPECT_EQ(result.lines[result.lines.size() - 2],
            "notice: http://" + http->hostPort() + "/gamenotice/ServerClose.html");
  EXPECT_EQ(result.lines.back(), "progress: 100");
}

TEST_F(HeadlessPass, CompactionAnsweredYesThenTheGameIsLaunched) {
  PublishThreePatches();
  // More than 20 MiB of free space at the end of the archive (a sparse tail).
  fs::resize_file(game / "ddata.dpk", 26u << 20);
  Sandbox::writeFile(game / "dunexe.exe",
                     std::string("#!/bin/sh\necho \"$@\" > launched.part && mv launched.part launched\n"));
  ::chmod((game / "dunexe.exe").c_str(), 0755);
  ASSERT_TRUE(StartServers());

  RunResult result = Run("--headless --compact=yes --launch");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_TRUE(result.Has("question: Error | 20% 이상 공간이 낭비되고 있습니다. 팩을 새로 만드시겠습니까..?"));
  EXPECT_TRUE(result.Has("answer: yes"));
  EXPECT_EQ(result.lines.back(), "launch: dunexe.exe 1qxv1 1wbo1");
  EXPECT_LT(fs::file_size(game / "ddata.dpk"), 1u << 20);
  EXPECT_FALSE(fs::exists(game / "tmpdata.dpk"));
  EXPECT_EQ(StoredLevel(game / "dpatch.inf"), 3u);
  for (int i = 0; i < 500 && !fs::exists(game / "launched"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(Sandbox::readFile(game / "launched"), (Bytes{'1', 'q', 'x', 'v', '1', ' ', '1', 'w', 'b', 'o', '1', '\n'}));
}

TEST_F(HeadlessPass, CompactionAnsweredNoWhenStandardInputIsNotATerminal) {
  PublishThreePatches();
  fs::resize_file(game / "ddata.dpk", 26u << 20);
  ASSERT_TRUE(StartServers());
  RunResult result = Run("--headless");  // --compact=ask by default
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_TRUE(result.HasPrefix("question: Error | "));
  EXPECT_TRUE(result.Has("answer: no"));
  EXPECT_GE(fs::file_size(game / "ddata.dpk"), 26u << 20);
  EXPECT_EQ(StoredLevel(game / "dpatch.inf"), 3u);
}

// -C works in the game directory from anywhere: the pass patches the game
// there and the current directory is left alone.
TEST_F(HeadlessPass, GameDirectoryOptionWorksFromElsewhere) {
  PublishThreePatches();
  ASSERT_TRUE(StartServers());
  const fs::path elsewhere = box / "elsewhere";
  fs::create_directories(elsewhere);

  RunResult result = RunClient(ClientExe(), elsewhere, "-C ../game --headless --compact=no", Hosts());
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(StoredLevel(game / "dpatch.inf"), 3u);
  EXPECT_TRUE(fs::is_empty(elsewhere));

  RunResult again = RunClient(ClientExe(), elsewhere, "--headless --game-dir=" + Quote(game.string()), Hosts());
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_FALSE(again.Has("status: Connecting to patch server..."));
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST(PatchClientCommandLine, UsageErrorsAndInformation) {
  Sandbox box;
  const std::tuple<const char*, int, const char*> cases[] = {
      {"--help", 0, "usage: patchclient"},
      {"--version", 0, "patchclient "},
      {"--headless --compact=maybe", 2, nullptr},
      {"--launch", 2, nullptr},
      {"--bogus", 2, nullptr},
      {"--headless -C", 2, nullptr},
      {"--headless --game-dir=", 2, nullptr},
      {"--headless --remembered-game-dir", 2, nullptr},
      {"--headless --choose-game-dir", 2, nullptr},
      {"-C . --remembered-game-dir", 2, nullptr},
      {"--remembered-game-dir --choose-game-dir", 2, nullptr},
      {"-C no-such-directory --headless", 1, nullptr},
      {"--headless -C no-such-directory --launch", 1, nullptr},
      {"--headless --lang=fr", 2, nullptr},
      {"--lang=", 2, nullptr},
      {"--headless --limit-rate=fast", 2, nullptr},
      {"--headless --limit-rate=1.5M", 2, nullptr},
      {"--headless --limit-rate", 2, nullptr},
      {"--limit-rate=10K", 2, nullptr},
  };
  for (const auto& [args, code, firstLine] : cases) {
    RunResult result = RunClient(PATCHCLIENT_EXE, box.path(), args, "");
    EXPECT_EQ(result.exitCode, code) << args;
    if (firstLine != nullptr) {
      ASSERT_FALSE(result.lines.empty()) << args;
      EXPECT_EQ(result.lines.front().rfind(firstLine, 0), 0u) << args;
    }
  }
}

// --version names the hosts the build patches from; without a display the
// window is not tried: one line on standard error points to --headless.
TEST(PatchClientCommandLine, VersionNamesTheHostsAndNoDisplayPointsToHeadless) {
  Sandbox box;
  RunResult version = RunClient(ClientExe(), box.path(), "--version", "web=127.0.0.1:1;ftp=127.0.0.1:2");
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_TRUE(version.Has("web patch host: 127.0.0.1:1/dunpatch2")) << version.output;
  EXPECT_TRUE(version.Has("ftp patch host: 127.0.0.1:2/pub/morvane/DunPatch")) << version.output;

  const fs::path errFile = box / "err.txt";
  RunResult window = RunClient(PATCHCLIENT_EXE, box.path(), "", "", "-u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM",
                               errFile.string());
  EXPECT_NE(window.exitCode, 0);
  EXPECT_EQ(window.output, "");
  const Bytes err = Sandbox::readFile(errFile);
  const std::string text(err.begin(), err.end());
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_NE(text.find("--headless"), std::string::npos) << text;
}

}  // namespace

namespace {

// Runs a bash script, written to `scriptFile`, and returns its standard output.
std::string Shell(const fs::path& scriptFile, const std::string& script) {
  Sandbox::writeFile(scriptFile, script);
  std::string out;
  std::FILE* pipe = ::popen(("bash " + Quote(scriptFile.string())).c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  ::pclose(pipe);
  return out;
}

}  // namespace

TEST_F(HeadlessPass, VerifyAndRepairAnArchiveWithDamagedEntries) {
  // b.txt claims one byte more than it inflates to.
  Sandbox::writeFile(game / "ddata.dpk", ArchiveWithDamage({{"a.txt", "sound"}, {"b.txt", "b-old"}}, {"b.txt"}));
  Sandbox::writeFile(game / "dpatch.inf", Bytes{2, 0, 0, 0});
  Sandbox::writeFile(web / "patch2.txt", std::string("1 one.dpp\n2 two.dpp\n"));
  Sandbox::writeFile(ftp / "one.dpp", ArchiveImage({{"b.txt", "b-one"}}));
  Sandbox::writeFile(ftp / "two.dpp", ArchiveImage({{"b.txt", "b-two"}, {"new.txt", "not wanted"}}));
  ASSERT_TRUE(StartServers());

  RunResult verify = Run("--verify");
  EXPECT_EQ(verify.exitCode, 1);
  EXPECT_TRUE(verify.Has("damaged: b.txt: inflates to 5 bytes, not 6"));
  EXPECT_TRUE(verify.Has("verify: 1 damaged entries"));

  RunResult repair = Run("--repair");
  EXPECT_EQ(repair.exitCode, 0);
  EXPECT_TRUE(repair.Has("repaired: b.txt"));
  EXPECT_TRUE(repair.Has("repair: 1 repaired, 0 not repaired"));
  EXPECT_EQ(StoredLevel(game / "dpatch.inf"), 2u);

  const auto repaired = ReadArchive(game / "ddata.dpk");
  ASSERT_TRUE(repaired);
  EXPECT_EQ(repaired->at("b.txt"), "b-two");
  EXPECT_EQ(repaired->count("new.txt"), 0u);

  RunResult again = Run("--verify");
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_TRUE(again.Has("verify: 0 damaged entries"));
  EXPECT_FALSE(again.HasPrefix("damaged: "));
}

TEST_F(HeadlessPass, AnEntryNameCannotDriveTheTerminal) {
  // A damaged entry whose name holds an escape sequence (clear the screen)
  // and a character of the game's code page: the report shows the one as its
  // bytes and the other as text (in lower case, as the archive keeps names).
  const std::string name = "a\x1b[2J\xb0\xa1.txt";
  Sandbox::writeFile(game / "ddata.dpk", ArchiveWithDamage({{name, "aaa"}}, {name}));

  ASSERT_TRUE(StartServers());

  RunResult verify = Run("--verify");
  EXPECT_EQ(verify.exitCode, 1);
  EXPECT_TRUE(verify.Has("damaged: a\\x1b[2j\xea\xb0\x80.txt: inflates to 3 bytes, not 4")) << verify.output;
  EXPECT_EQ(verify.output.find('\x1b'), std::string::npos) << verify.output;
}

TEST_F(HeadlessPass, AnArchiveTheMergeCouldNotUpdateStopsBeforeAnyDownload) {
  PublishThreePatches();
  fs::remove(game / "ddata.dpk");
  ASSERT_TRUE(StartServers());
  const std::string err =
      Shell(box / "script.sh", "cd " + Quote(game.string()) + " && PATCHCLIENT_TEST_HOSTS=" + Quote(Hosts()) + " " +
                                   Quote(ClientExe()) + " --headless </dev/null 2>&1 >/dev/null");
  EXPECT_EQ(err, "error: ddata.dpk: the main archive is missing\n");
  RunResult result = Run();
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_FALSE(result.HasPrefix("status: one.dpp: starting download"));
  EXPECT_FALSE(fs::exists(game / "ddata.dpk"));
}

TEST_F(HeadlessPass, ClosedStandardOutputDoesNotKillThePass) {
  PublishThreePatches();
  ASSERT_TRUE(StartServers());
  const std::string status =
      Shell(box / "script.sh",
            "cd " + Quote(game.string()) + " && PATCHCLIENT_TEST_HOSTS=" + Quote(Hosts()) + " " + Quote(ClientExe()) +
                " --headless --compact=no </dev/null 2>/dev/null | head -c 1 >/dev/null;" + " echo ${PIPESTATUS[0]}");
  EXPECT_EQ(status, "0\n");
  EXPECT_EQ(StoredLevel(game / "dpatch.inf"), 3u);
}

TEST_F(HeadlessPass, SigintOrSigtermDuringADownloadStopsThePassAndLeavesACompactedCopyNotItsOwn) {
  // The exit status a signal leaves: the shell's 128 + its number here; the
  // Windows C runtime ends a program on a signal with status 3. Under Wine
  // only SIGINT reaches a Windows program's handler (as Ctrl+C); SIGTERM
  // ends the Wine process outright.
  const std::vector<std::pair<const char*, int>> signals =
      WindowsClient() ? std::vector<std::pair<const char*, int>>{{"INT", 3}}
                      : std::vector<std::pair<const char*, int>>{{"INT", 130}, {"TERM", 143}};
  for (const auto& [signal, status] : signals) {
    SCOPED_TRACE(signal);
    fs::remove_all(game);
    fs::create_directories(game);
    Sandbox::writeFile(game / "ddata.dpk", ArchiveImage({{"base.txt", "base"}}));
    const Bytes archiveBefore = Sandbox::readFile(game / "ddata.dpk");
    PublishThreePatches();
    ASSERT_TRUE(StartServers({"--stall-after", "1000", "--fault-files", "three.dpp"}));
    // The client stalls in the last download; a compacted copy appears as if
    // another client in the folder were compacting; then the signal comes.
    // That copy is not this pass's to remove (the pass's own copy goes on an
    // interruption during its compaction; the session's suite shows when).
    const std::string out =
        Shell(box / "script.sh",
              "cd " + Quote(game.string()) + " && { PATCHCLIENT_TEST_HOSTS=" + Quote(Hosts()) + " " +
                  Quote(ClientExe()) + " --headless --compact=no </dev/null >/dev/null 2>err & pid=$!; " +
                  "for i in $(seq 100); do [ -e data/two.bin ] && break; sleep 0.1; done; " +
                  "sleep 0.5; echo partial > tmpdata.dpk; kill -" + signal + " $pid; wait $pid; echo $?; }");
    EXPECT_EQ(out, std::to_string(status) + "\n");
    EXPECT_TRUE(fs::exists(game / "tmpdata.dpk"));
    EXPECT_FALSE(fs::exists(game / "dpatch.inf"));
    EXPECT_EQ(Sandbox::readFile(game / "ddata.dpk"), archiveBefore);
    EXPECT_NE(Sandbox::readFile(game / "err").size(), 0u);
    ftpServer.reset();
    http.reset();
  }
}
