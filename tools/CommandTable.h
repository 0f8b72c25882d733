#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/CommandLine.h"
#include "tools/ExitStatus.h"

// One command of dpk: how it is called and what it does.
struct CommandSpec {
  const char* name;
  const char* synopsis;  // "info ARCHIVE [--json]"
  const char* summary;   // one line for the overview
  const char* help;      // the rest of `dpk NAME --help`
  std::vector<OptionSpec> options;
  size_t minOperands;
  size_t maxOperands;  // kUnlimited for "PATCH..."
  ExitStatus (*run)(const CommandLine& line);
};

// The command table and the dispatch from argv to a command.
class CommandTable {
 public:
  static constexpr size_t kUnlimited = static_cast<size_t>(-1);

  static const std::vector<CommandSpec>& commands();
  // The row named `name`, or null.
  static const CommandSpec* find(const std::string& name);

  static void printOverview(std::FILE* out);
  static void printHelp(const CommandSpec& command, std::FILE* out);

  // Runs the command that `args` (argv without the program name) names.
  // "dpk", "dpk --help" and "dpk help [COMMAND]" print help; an unknown
  // command, a bad option or a wrong number of operands is a usage error.
  static ExitStatus dispatch(const std::vector<std::string>& args);
};
