/*
 * Runs the dpk binary at DPK_BINARY as a child through posix_spawn, with stdin from /dev/null and
 * stdout and stderr sent to two fixed files in the scratch directory. It waits for the child,
 * reads both files into a DpkResult and removes them, so no capture file outlives a run. Runs
 * sharing one scratch directory must not overlap, since they would write to the same two files.
 */
#include "tests/tools/DpkRunner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <sstream>

// Declared here for posix_spawn, so the child inherits the test's environment.
extern char** environ;

namespace {

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::vector<std::string> DpkResult::errLines() const {
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

DpkResult runDpk(const std::filesystem::path& scratch, const std::vector<std::string>& args) {
  const std::string outPath = (scratch / ".dpk-stdout").string();
  const std::string errPath = (scratch / ".dpk-stderr").string();
  std::vector<std::string> words{DPK_BINARY};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers into words stay valid because words is not changed again before the spawn.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // O_TRUNC keeps a longer output from an earlier run from trailing after this one.
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  DpkResult result;
  pid_t pid = 0;
  int rc = posix_spawn(&pid, DPK_BINARY, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // If the spawn fails, status stays -1 and both outputs stay empty.
  if (rc != 0) return result;
  int status = 0;
  // waitpid is retried when a signal interrupts it, so the status is not read before the child
  // ends.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal leaves status at -1.
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  result.out = slurp(outPath);
  result.err = slurp(errPath);
  std::filesystem::remove(outPath);
  std::filesystem::remove(errPath);
  return result;
}
