#pragma once

// A shell command run to its end with its standard output read as lines, for
// tests that drive whole programs.

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

struct CommandResult {
  int exitCode = -1;
  std::vector<std::string> lines;  // without their line ends
  std::string output;              // everything, as written

  bool Has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
  bool HasPrefix(const std::string& prefix) const {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  }
};

// `text` in single quotes for the shell (it must hold none itself).
inline std::string Quote(const std::string& text) { return "'" + text + "'"; }

// Runs `command` with /bin/sh; the exit status is -1 when the command could
// not be started or did not exit normally.
inline CommandResult RunCommand(const std::string& command) {
  CommandResult result;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string text = line;
    result.output += text;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    result.lines.push_back(text);
  }
  const int status = ::pclose(pipe);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}
