/*
 * Tests the command-line parser on its own, then the built dpk binary: it checks that refused
 * command lines fail with a usage status and one error line, that each command in the command
 * table has help, and the version line.
 */
#include "tools/CommandLine.h"

#include <gtest/gtest.h>

#include "tests/support/Sandbox.h"
#include "tests/tools/DpkRunner.h"
#include "tools/CommandTable.h"

namespace {

// The boolean says whether an option takes a value, as the cases below show: --version needs one
// and --json takes none.
const std::vector<OptionSpec> kCreateOptions = {{"version", true}, {"json", false}};

TEST(CommandLine, SplitsOperandsAndOptions) {
  std::string error;
  auto line = CommandLine::parse({"out.dpk", "--version", "0x101", "dir", "--json"}, kCreateOptions, &error);
  ASSERT_TRUE(line) << error;
  EXPECT_EQ(line->operands(), (std::vector<std::string>{"out.dpk", "dir"}));
  EXPECT_EQ(line->value("version"), "0x101");
  EXPECT_TRUE(line->has("json"));
  EXPECT_FALSE(line->helpRequested());

  // --version=VALUE works like a separate value. -- ends the options, so everything after it, even
  // --json and -, is an operand.
  line = CommandLine::parse({"--version=256", "--", "--json", "-"}, kCreateOptions, &error);
  ASSERT_TRUE(line) << error;
  EXPECT_EQ(line->value("version"), "256");
  EXPECT_FALSE(line->has("json"));
  EXPECT_EQ(line->operands(), (std::vector<std::string>{"--json", "-"}));
}

TEST(CommandLine, RefusesMalformedOptions) {
  // The cases are, in order: an unknown long option, any short option, a value-taking option with
  // no value, a value given to a flag, and a flag given twice. Each must be refused with an error
  // text.
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"}, {"-x"}, {"--version"}, {"--json=1"}, {"--json", "--json"},
  };
  for (const auto& args : cases) {
    std::string error;
    EXPECT_FALSE(CommandLine::parse(args, kCreateOptions, &error)) << args[0];
    EXPECT_FALSE(error.empty()) << args[0];
  }
}

TEST(DpkUsage, BadCommandLinesExitTwoWithOneLine) {
  Sandbox box;
  // Covers missing or surplus operands, an unknown command or option, versions that are out of
  // range, not hex or overflowing, an unknown cipher, cipher none with version 0x101, a refused
  // separator and refused pack outputs. All exit 2, unlike the status 1 of the archive tests'
  // failures.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"bogus"},
      {"info"},
      {"info", "a.dpk", "b.dpk"},
      {"info", "a.dpk", "--bogus"},
      {"merge", "a.dpk"},
      {"compact", "a.dpk"},
      {"create", "o.dpk", "dir", "--version"},
      {"create", "o.dpk", "dir", "--version", "0x300"},
      {"create", "o.dpk", "dir", "--version", "0x104"},
      {"create", "o.dpk", "dir", "--version", "0x1g0"},
      {"create", "o.dpk", "dir", "--version", "99999999999"},
      {"create", "o.dpk", "dir", "--cipher", "strong"},
      {"create", "o.dpk", "dir", "--version", "0x101", "--cipher", "none"},
      {"create", "o.dpk", "dir", "--separator", "|"},
      {"extract", "a.dpk"},
      {"verify"},
      {"pack", "dir", "out.zip"},
      {"pack", "dir", "out.tar.pgz"},
  };
  for (const auto& args : cases) {
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    DpkResult r = runDpk(box.path(), args);
    EXPECT_EQ(r.status, 2) << shown << r.err;
    // With no arguments at all, the one-line rule is not checked.
    if (!args.empty()) {
      EXPECT_EQ(r.errLines().size(), 1u) << shown << r.err;
    }
    EXPECT_TRUE(r.out.empty()) << shown;
  }
  // Nothing was made for the refused commands.
  EXPECT_FALSE(std::filesystem::exists(box / "o.dpk"));
}

TEST(DpkUsage, EveryCommandHasHelp) {
  Sandbox box;
  for (const CommandSpec& command : CommandTable::commands()) {
    DpkResult r = runDpk(box.path(), {command.name, "--help"});
    EXPECT_EQ(r.status, 0) << command.name;
    // rfind at position 0 checks that the help text starts with "usage: dpk " followed by the
    // command's name.
    EXPECT_EQ(r.out.rfind(std::string("usage: dpk ") + command.name, 0), 0u) << r.out;
    EXPECT_TRUE(r.err.empty()) << command.name;
  }
  DpkResult r = runDpk(box.path(), {"--help"});
  EXPECT_EQ(r.status, 0);
  for (const CommandSpec& command : CommandTable::commands()) {
    // The general help must mention every command in the table.
    EXPECT_NE(r.out.find(command.name), std::string::npos) << command.name;
  }
}

TEST(DpkUsage, VersionIsOneLine) {
  Sandbox box;
  DpkResult r = runDpk(box.path(), {"--version"});
  EXPECT_EQ(r.status, 0);
  // PATCH_VERSION comes from the build, so the expected line follows the version being built.
  EXPECT_EQ(r.out, std::string("dpk ") + PATCH_VERSION + "\n");
  EXPECT_TRUE(r.err.empty());
}

}  // namespace
