// patchclient: the window front end, or one headless pass with --headless.
// The program's main is in ProgramMain.cpp; the tests build another.

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/HeadlessClient.h"
#include "app/PatchClientMain.h"
#include "platform/ByteRate.h"
#include "platform/OutputCharset.h"
#include "platform/StandardStreams.h"
#include "resources/strings/Language.h"
#include "session/PatchSession.h"
#include "transport/SystemNetworkClient.h"

#ifdef PATCH_HAVE_GUI
#include "ui/RunPatchWindow.h"
#include "ui/WindowDisplay.h"
#endif

#ifndef PATCH_VERSION
#define PATCH_VERSION "0"
#endif

namespace {

constexpr int kExitUsage = 2;

// The manual page is made from this text at build time (its options, exit
// status and synopsis); the rest of the page (files, environment, examples)
// is written in docs/man/patchclient.1.scd.in.
void PrintUsage(std::FILE* to) {
  std::fputs(
      "usage: patchclient [-C DIR] [--remembered-game-dir | --choose-game-dir]\n"
      "       patchclient [-C DIR] --headless [--compact=ask|yes|no] [--launch] [--limit-rate=RATE] [--json]\n"
      "       patchclient [-C DIR] --verify | --repair\n"
      "       patchclient --help | --version\n"
      "\n"
      "Brings the game directory's resources up to date from the publisher's patch\n"
      "servers, in the patch window or, with --headless, without one.\n"
      "\n"
      "options:\n"
      "  -C DIR, --game-dir=DIR\n"
      "                 work in DIR, the game directory, as if started there; the\n"
      "                 main archive, the patch state file and the game are there,\n"
      "                 and a PatchClient/ folder there overrides the installed skin\n"
      "  --remembered-game-dir\n"
      "                 window only: work in the game directory picked at an earlier\n"
      "                 start; the first time (or when it is gone) ask for one with\n"
      "                 a folder dialog and remember it\n"
      "  --choose-game-dir\n"
      "                 window only: ask for the game directory again and remember\n"
      "                 the answer\n"
      "  --headless     run one patch pass without a window, printing each event\n"
      "  --compact=ask|yes|no\n"
      "                 headless only: the answer to the question whether to compact\n"
      "                 the resource archive; ask (the default) asks on a terminal and\n"
      "                 answers no when standard input is not one\n"
      "  --launch       headless only: start the game after a finished pass\n"
      "  --limit-rate=RATE\n"
      "                 headless only: receive at most RATE bytes per second on\n"
      "                 average (a K, M or G suffix counts in 1024s, as curl does;\n"
      "                 0 means no limit); the window takes PATCHCLIENT_LIMIT_RATE\n"
      "  --json         headless only: print one JSON object per line for each\n"
      "                 event (status, progress, box, question, answer, notice,\n"
      "                 start, launch, warning, error) and a closing result\n"
      "  --verify       check every entry of the main archive and list the damaged\n"
      "                 ones (exit 0 when all are sound, 1 otherwise)\n"
      "  --repair       heal the damaged entries of the main archive from the\n"
      "                 server's archive patches; the patch level stays as it is\n"
      "                 (exit 0 when nothing is left damaged, 1 otherwise)\n"
      "  --lang=ko|en   show the messages in Korean or in English, whatever the\n"
      "                 environment (LANGUAGE, LC_ALL, LC_MESSAGES, LANG) asks for\n"
      "  -h, --help     print this help and exit\n"
      "  --version      print the version and exit\n"
      "\n"
      "Why a pass stopped is printed on standard error as one line, \"error: HOST:PORT\n"
      "FILE: REASON\" (or \"error: FILE: REASON\" for a local file); warnings as\n"
      "\"warning: ...\".\n"
      "\n"
      "exit status: 0 the pass finished, 1 it stopped (or the game directory cannot\n"
      "be entered, or there is no display for the window), 2 usage error\n",
      to);
}

// The version, then the service and the hosts this program patches from, so a
// user can tell which servers a build talks to.
void PrintVersion(const HostOverrides& hosts) {
  ServiceConfig config = SelectServiceConfig(kCompiledServiceType, kCompiledRegion);
  ApplyHostOverrides(config, hosts);
  std::printf("patchclient %s\n", PATCH_VERSION);
  std::printf("service type %d, region %d\n", static_cast<int>(kCompiledServiceType),
              static_cast<int>(kCompiledRegion));
  std::printf("web patch host: %s%s\n", config.webHost.c_str(), config.webDir.c_str());
  std::printf("ftp patch host: %s%s\n", config.ftpHost.c_str(), config.ftpDir.c_str());
  std::printf("notice site: %s\n", config.homeSiteHost.c_str());
}

struct ClientOptions {
  bool headless = false;
  // --lang, else what the environment asks for.
  Language language = LanguageFromEnvironment([](const char* name) { return std::getenv(name); });
  std::vector<std::string> gameDirs;  // -C, applied in order as make and git do
#ifdef PATCH_HAVE_GUI
  WindowGameDir windowGameDir = WindowGameDir::Current;
#endif
  HeadlessClient::Options headlessOptions;
};

int UsageError(const std::string& message) {
  std::fprintf(stderr, "patchclient: %s\n", message.c_str());
  PrintUsage(stderr);
  return kExitUsage;
}

// Reads the options; returns -1 when the client should run, otherwise the
// exit status (after --help, --version or a usage error).
int ParseOptions(int argc, char** argv, ClientOptions& options) {
  std::vector<std::string> headlessOnly;
  bool remembered = false;
  bool chooseAgain = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      PrintUsage(stdout);
      return 0;
    }
    if (arg == "--version") {
      PrintVersion(options.headlessOptions.hosts);
      return 0;
    }
  }
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-C" || arg == "--game-dir") {
      if (i + 1 >= argc) return UsageError("option '" + arg + "' needs a directory");
      options.gameDirs.push_back(argv[++i]);
    } else if (arg.rfind("--game-dir=", 0) == 0) {
      options.gameDirs.push_back(arg.substr(std::strlen("--game-dir=")));
    } else if (arg.rfind("-C", 0) == 0) {
      options.gameDirs.push_back(arg.substr(2));
    } else if (arg == "--headless") {
      options.headless = true;
    } else if (arg == "--verify" || arg == "--repair") {
      options.headless = true;
      options.headlessOptions.task = arg == "--verify" ? HeadlessClient::Task::kVerify : HeadlessClient::Task::kRepair;
    } else if (arg.rfind("--lang=", 0) == 0) {
      std::optional<Language> language = LanguageFromName(arg.substr(std::strlen("--lang=")));
      if (!language) return UsageError("unknown language in '" + arg + "' (ko or en)");
      options.language = *language;
    } else if (arg == "--remembered-game-dir") {
      remembered = true;
    } else if (arg == "--choose-game-dir") {
      chooseAgain = true;
    } else if (arg == "--json") {
      options.headlessOptions.json = true;
      headlessOnly.push_back(arg);
    } else if (arg == "--launch") {
      options.headlessOptions.launch = true;
      headlessOnly.push_back(arg);
    } else if (arg == "--limit-rate" || arg.rfind("--limit-rate=", 0) == 0) {
      std::string value;
      if (arg == "--limit-rate") {
        if (i + 1 >= argc) return UsageError("option '--limit-rate' needs a rate");
        value = argv[++i];
      } else {
        value = arg.substr(std::strlen("--limit-rate="));
      }
      std::optional<uint64_t> rate = ByteRate::Parse(value);
      if (!rate) return UsageError("'" + value + "' is not a rate (bytes per second, with K, M or G)");
      options.headlessOptions.receiveRateLimit = *rate;
      headlessOnly.push_back("--limit-rate");
    } else if (arg == "--compact=ask") {
      options.headlessOptions.compact = HeadlessClient::CompactAnswer::Ask;
      headlessOnly.push_back(arg);
    } else if (arg == "--compact=yes") {
      options.headlessOptions.compact = HeadlessClient::CompactAnswer::Yes;
      headlessOnly.push_back(arg);
    } else if (arg == "--compact=no") {
      options.headlessOptions.compact = HeadlessClient::CompactAnswer::No;
      headlessOnly.push_back(arg);
    } else {
      return UsageError("unknown option '" + arg + "'");
    }
  }
  for (const std::string& dir : options.gameDirs) {
    if (dir.empty()) return UsageError("the game directory is empty");
  }
  if (!options.headless && !headlessOnly.empty()) {
    return UsageError("option '" + headlessOnly.front() + "' needs --headless");
  }
  if (remembered || chooseAgain) {
    if (options.headless) return UsageError("the headless client takes its game directory from -C only");
    if (!options.gameDirs.empty()) return UsageError("-C and the remembered game directory exclude each other");
    if (remembered && chooseAgain) return UsageError("--remembered-game-dir and --choose-game-dir exclude each other");
#ifdef PATCH_HAVE_GUI
    options.windowGameDir = chooseAgain ? WindowGameDir::ChooseAgain : WindowGameDir::Remembered;
#endif
  }
  return -1;
}

// Enters each -C directory in turn; false (with a message) when one cannot be.
bool EnterGameDirs(const std::vector<std::string>& dirs) {
  for (const std::string& dir : dirs) {
    std::error_code error;
    std::filesystem::current_path(dir, error);
    if (error) {
      std::fprintf(stderr, "patchclient: cannot enter the game directory '%s': %s\n", dir.c_str(),
                   error.message().c_str());
      return false;
    }
  }
  return true;
}

// SIGINT and SIGTERM end a headless pass as Exit ends the window's: at
// once, wherever the pass is. The merge and the compaction leave a complete
// archive under its name at every moment; only a half-written compacted copy
// would stay behind, so it goes (unlink is safe in a signal handler). A copy
// by that name that this pass is not writing belongs to another client in the
// same folder, or is a leftover the next pass removes under the archive's lock.
extern "C" void StopOnSignal(int signo) {
  if (PatchSession::CompactionUnderWay()) (void)::unlink(PatchSession::kCompactedArchiveFile);
  static const char kNote[] = "patchclient: interrupted\n";
  (void)!::write(STDERR_FILENO, kNote, sizeof kNote - 1);
  ::signal(signo, SIG_DFL);
  ::raise(signo);
}

int RunHeadless(HeadlessClient::Options options) {
  options.charset = OutputCharset::FromEnvironment();
  // JSON is for programs: never a live bar, even on a terminal.
  options.outIsTerminal = !options.json && ::isatty(STDOUT_FILENO) == 1;
  options.inIsTerminal = ::isatty(STDIN_FILENO) == 1;
  // A closed standard output (a pipe into head) fails the writes, not the pass.
#ifdef SIGPIPE
  ::signal(SIGPIPE, SIG_IGN);
#endif
  ::signal(SIGINT, StopOnSignal);
  ::signal(SIGTERM, StopOnSignal);
  HeadlessClient client(std::move(options), stdout, stdin);
  return client.Run();
}

}  // namespace

int PatchClientMain(int argc, char** argv, const HostOverrides& hosts, const std::string& publisherKey,
                    std::optional<std::chrono::milliseconds> retryPause) {
  UseBinaryStandardStreams();
  ClientOptions options;
  options.headlessOptions.hosts = hosts;
  const int parsed = ParseOptions(argc, argv, options);
  if (parsed >= 0) return parsed;
  options.headlessOptions.publisherKey = publisherKey;
  options.headlessOptions.retryPause = retryPause;
  bool badRate = false;
  (void)ByteRate::FromEnvironment(&badRate);
  if (badRate && !options.headlessOptions.receiveRateLimit) {
    std::fprintf(stderr, "patchclient: warning: %s=%s is not a rate; transfers are not limited\n",
                 ByteRate::kEnvironmentVariable, std::getenv(ByteRate::kEnvironmentVariable));
  }
#ifndef PATCH_HAVE_GUI
  if (!options.headless) {
    std::fputs("patchclient: this build has no window; use --headless\n", stderr);
    return kExitUsage;
  }
#endif
  if (!EnterGameDirs(options.gameDirs)) return 1;

  // Once, before any thread or session exists.
  InitSystemNetwork();
  SetProcessLanguage(options.language);
  if (options.headless) return RunHeadless(std::move(options.headlessOptions));
#ifdef PATCH_HAVE_GUI
  if (!WindowDisplayNamed()) {
    std::fputs(
        "patchclient: no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is set); "
        "use --headless to patch without a window\n",
        stderr);
    return 1;
  }
  return RunPatchWindow(argc, argv, options.windowGameDir);
#else
  return kExitUsage;
#endif
}
