// dpk interrupted while it writes: nothing half-made is left, and the
// process ends by the signal that stopped it. POSIX only: the test sends
// signals; on Windows the same cleanup runs from the console's control
// handler, which a test cannot reach without a console of its own.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "archive/ArchiveBuilder.h"
#include "tests/support/Sandbox.h"
#include "tests/support/TestData.h"
#include "tests/tools/TreeFixture.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

void writeArchive(const fs::path& path, ArchiveBuilder& builder) {
  std::vector<uint8_t> image;
  ASSERT_TRUE(builder.build(image));
  Sandbox::writeFile(path, image);
}

// Starts dpk with `args`, waits until `appears` exists, stops dpk with
// `signal` and returns how it ended.
int interruptWhenPresent(const std::vector<std::string>& args, const std::function<bool()>& appears, int signal) {
  std::vector<std::string> words{DPK_BINARY};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // As a command in the foreground gets them, whatever this process ignores.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, DPK_BINARY, nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!appears() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ::kill(pid, signal);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

bool anyTemporary(const fs::path& dir) {
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.path().filename().string().rfind(".", 0) == 0) return true;
  }
  return false;
}

TEST(DpkInterrupt, PackAndExtractLeaveNothingHalfMade) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    Sandbox box;
    FileTree tree;
    for (int i = 0; i < 6; ++i) tree["d/f" + std::to_string(i) + ".bin"] = Noise(4 << 20, i + 1);
    writeTree(box / "tree", tree);
    fs::create_directory(box / "out");
    const fs::path package = box / "out" / "music.pgz";
    int status = interruptWhenPresent(
        {"pack", (box / "tree").string(), package.string()}, [&] { return anyTemporary(box / "out"); }, signal);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    EXPECT_TRUE(fs::is_empty(box / "out"));

    // Entries that inflate to much more than they take, so extraction
    // spends its time writing.
    ArchiveBuilder builder;
    for (int i = 0; i < 8; ++i)
      builder.add(ArchiveBuilder::deflated("big" + std::to_string(i) + ".bin", std::string(16 << 20, 'z')));
    writeArchive(box / "big.dpk", builder);
    const fs::path dir = box / "extracted";
    status = interruptWhenPresent(
        {"extract", (box / "big.dpk").string(), dir.string()}, [&] { return fs::exists(dir) && anyTemporary(dir); },
        signal);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    EXPECT_FALSE(anyTemporary(dir));
    // What was extracted before the signal is whole.
    for (const auto& [name, content] : readTree(dir)) EXPECT_EQ(content.size(), size_t{16} << 20) << name;
  }
}

}  // namespace
