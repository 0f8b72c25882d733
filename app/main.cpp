// patchclient: the window front end, or one headless pass with --headless.
// The program's main is in ProgramMain.cpp; the tests build another.

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <curl/curl.h>

#include "app/HeadlessClient.h"
#include "app/PatchClientMain.h"

#ifdef PATCH_HAVE_GUI
#include "ui/RunPatchWindow.h"
#endif

#ifndef PATCH_VERSION
#define PATCH_VERSION "0"
#endif

namespace {

constexpr int kExitUsage = 2;

void PrintUsage(std::FILE* to) {
  std::fputs(
      "usage: patchclient                      open the patch window\n"
      "       patchclient --headless [--compact=ask|yes|no] [--launch]\n"
      "       patchclient --help | --version\n"
      "\n"
      "--headless     run one patch pass in the current directory (the game\n"
      "               directory) without a window, printing each event\n"
      "--compact=...  answer to the question whether to compact the resource\n"
      "               archive: ask (the default; asks on a terminal, answers no\n"
      "               when standard input is not one), yes or no\n"
      "--launch       start the game after a finished pass\n"
      "\n"
      "exit status: 0 the pass finished, 1 it stopped, 2 usage error\n",
      to);
}

int RunHeadless(int argc, char** argv, const HostOverrides& hosts) {
  HeadlessClient::Options options;
  options.hosts = hosts;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--headless") continue;
    if (arg == "--launch") {
      options.launch = true;
    } else if (arg == "--compact=ask") {
      options.compact = HeadlessClient::CompactAnswer::Ask;
    } else if (arg == "--compact=yes") {
      options.compact = HeadlessClient::CompactAnswer::Yes;
    } else if (arg == "--compact=no") {
      options.compact = HeadlessClient::CompactAnswer::No;
    } else {
      std::fprintf(stderr, "patchclient: unknown option '%s'\n", argv[i]);
      PrintUsage(stderr);
      return kExitUsage;
    }
  }
  options.outIsTerminal = ::isatty(STDOUT_FILENO) == 1;
  options.inIsTerminal = ::isatty(STDIN_FILENO) == 1;
  HeadlessClient client(std::move(options), stdout, stdin);
  return client.Run();
}

}  // namespace

int PatchClientMain(int argc, char** argv, const HostOverrides& hosts) {
  // Once, before any thread exists.
  curl_global_init(CURL_GLOBAL_DEFAULT);

  bool headless = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      PrintUsage(stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("patchclient %s\n", PATCH_VERSION);
      return 0;
    }
    if (std::strcmp(argv[i], "--headless") == 0) headless = true;
  }
  if (headless) return RunHeadless(argc, argv, hosts);
  if (argc > 1) {
    std::fprintf(stderr, "patchclient: options other than --help and --version need --headless\n");
    PrintUsage(stderr);
    return kExitUsage;
  }
#ifdef PATCH_HAVE_GUI
  return RunPatchWindow(argc, argv);
#else
  std::fputs("patchclient: this build has no window; use --headless\n", stderr);
  PrintUsage(stderr);
  return kExitUsage;
#endif
}
