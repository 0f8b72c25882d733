/*
 * Tests how a command line is split, how a program name is found, and how a program is started
 * detached. SplitCommandLine breaks a line into words, ResolveProgram maps the first word to a
 * runnable file, and PosixProcessLauncher::Launch starts it. The helpers prepare each case:
 * WriteScript makes a small executable shell program, ScopedPath swaps PATH for one test, and
 * WaitForFile polls for the output a detached program leaves behind.
 */
#include "platform/PosixProcessLauncher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "tests/support/Sandbox.h"

namespace {

// The shebang line plus mode 0755 make the file runnable, and ResolveProgram accepts it only then;
// the non-executable data.txt case below shows a plain file is rejected.
void WriteScript(const std::filesystem::path& path, const std::string& body) {
  Sandbox::writeFile(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
}

// Polls for a file the launched program writes; the program runs detached, so
// there is nothing to wait on.
std::string WaitForFile(const std::filesystem::path& path) {
  // There are 500 tries 10 ms apart, so the wait gives up after about five seconds. An empty
  // result then makes the caller's EXPECT_EQ fail instead of hanging.
  for (int i = 0; i < 500; ++i) {
    if (std::filesystem::exists(path)) {
      auto bytes = Sandbox::readFile(path);
      std::string text(bytes.begin(), bytes.end());
      // Text counts as complete only once it ends in a newline, which echo always writes last.
      if (!text.empty() && text.back() == '\n') return text;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

// Sets PATH for the lifetime of the object and writes the saved value back in the destructor, so
// later tests see the PATH they started with.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& value) {
    const char* old = std::getenv("PATH");
    if (old != nullptr) old_ = old;
    ::setenv("PATH", value.c_str(), 1);
  }
  ~ScopedPath() { ::setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

TEST(ProcessLauncher, SplitsAtSpaces) {
  EXPECT_EQ(SplitCommandLine("dunexe.exe 1qxv1 1wbo1"), (std::vector<std::string>{"dunexe.exe", "1qxv1", "1wbo1"}));
  // Runs of spaces, including leading and trailing ones, produce no empty words: "  a   b " gives
  // just "a" and "b".
  EXPECT_EQ(SplitCommandLine("  a   b "), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(SplitCommandLine("").empty());
  EXPECT_TRUE(SplitCommandLine("   ").empty());
}

TEST(ProcessLauncher, CurrentDirectoryComesBeforePath) {
  Sandbox game;
  Sandbox bin;
  WriteScript(bin / "game.exe", "exit 0\n");
  WriteScript(bin / "other", "exit 0\n");
  ScopedChdir here(game.path());
  // The first PATH entry does not exist, so the lookup must skip it and still find the scripts in
  // the second entry.
  ScopedPath path("/nonexistent:" + bin.path().string());
  // The current directory has no game.exe yet, so the PATH match is returned as a full path.
  EXPECT_EQ(ResolveProgram("game.exe"), (bin / "game.exe").string());
  EXPECT_EQ(ResolveProgram("other"), (bin / "other").string());
  WriteScript(game / "game.exe", "exit 0\n");
  // Once the current directory holds the name, it wins over PATH and comes back as "./game.exe".
  EXPECT_EQ(ResolveProgram("game.exe"), "./game.exe");
  // A file that is not executable is not a program.
  Sandbox::writeFile(game / "data.txt", std::string("x"));
  EXPECT_EQ(ResolveProgram("data.txt"), std::nullopt);
  EXPECT_EQ(ResolveProgram("missing.exe"), std::nullopt);
}

TEST(ProcessLauncher, StartsTheProgramDetachedWithItsArguments) {
  Sandbox game;
  ScopedChdir here(game.path());
  // The script writes to a .part file and then renames it, so launched.txt appears only when it is
  // complete.
  WriteScript(game / "dunexe.exe", "echo \"$@\" > launched.txt.part && mv launched.txt.part launched.txt\n");
  PosixProcessLauncher launcher;
  ASSERT_TRUE(launcher.Launch("dunexe.exe 1qxv1 1wbo1"));
  EXPECT_EQ(WaitForFile(game / "launched.txt"), "1qxv1 1wbo1\n");
  // The intermediate child was reaped and the program is not our child, so
  // nothing is left for us to wait for.
  errno = 0;
  // With no children left, waitpid(-1, …, WNOHANG) returns -1 and sets errno to ECHILD.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(ProcessLauncher, MissingProgramFailsQuietly) {
  Sandbox game;
  ScopedChdir here(game.path());
  ScopedPath path(game.path().string());
  PosixProcessLauncher launcher;
  // PATH names only the empty sandbox, so nothing resolves and Launch returns false.
  EXPECT_FALSE(launcher.Launch("dunexe.exe 1qxv1"));
  EXPECT_FALSE(launcher.Launch(""));
}

}  // namespace
