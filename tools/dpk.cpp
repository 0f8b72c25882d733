// dpk: the resource archive tool for publishers and for checking archives.

#include <cstdio>
#include <string>
#include <vector>

#include "platform/StandardStreams.h"
#include "tools/CommandTable.h"
#include "tools/FailureReport.h"
#include "tools/InterruptCleanup.h"

#ifndef PATCH_VERSION
// Builds without PATCH_VERSION report version 0.
#define PATCH_VERSION "0"
#endif

int main(int argc, char** argv) {
  UseBinaryStandardStreams();
  // Only a lone --version prints the version, before trace capture and interrupt cleanup are set
  // up.
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::printf("dpk %s\n", PATCH_VERSION);
    return 0;
  }
  FailureReport::captureTrace();
  InterruptCleanup::install();
  std::vector<std::string> args(argv + 1, argv + argc);
  // The dispatcher's result becomes the exit status.
  return static_cast<int>(CommandTable::dispatch(args));
}
