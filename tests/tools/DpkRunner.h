#pragma once

#include <filesystem>
#include <string>
#include <vector>

// What one run of the dpk binary did.
struct DpkResult {
  int status = -1;  // exit status; -1 when it did not exit normally
  std::string out;
  std::string err;

  // The lines of stderr (without their newlines).
  std::vector<std::string> errLines() const;
};

// Runs the dpk binary built with the tests, with `args`, stdin from
// /dev/null and its output captured through files in `scratch`.
DpkResult runDpk(const std::filesystem::path& scratch, const std::vector<std::string>& args);
