/*
 * Resolves a program name to a file and starts that program detached on POSIX systems. Launch
 * splits the command line, resolves its first word and builds the argument array before forking,
 * so the children only call setsid, fork, exec and exit. Its result comes from the intermediate
 * child's exit status.
 */
#include "platform/PosixProcessLauncher.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/TraceHook.h"

namespace {

// Only a regular file this process may execute counts; a directory with its execute bit set does
// not.
bool IsExecutableFile(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

// Only async-signal-safe calls between fork and exec: everything is prepared
// before the fork.
[[noreturn]] void RunProgram(const char* file, char* const* argv) {
#ifdef SYS_close_range
  ::syscall(SYS_close_range, 3U, ~0U, 0U);
#endif
  ::execv(file, argv);
  ::_exit(127);
}

}  // namespace

std::optional<std::string> ResolveProgram(const std::string& program) {
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string::npos) {
    if (IsExecutableFile(program)) return program;
    return std::nullopt;
  }
  // The current directory is tried before PATH: "game" gives "./game" even when PATH also holds
  // one.
  std::string local = "./" + program;
  if (IsExecutableFile(local)) return local;
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string directories = path;
  size_t position = 0;
  // With <= a PATH ending in ':' still yields its last element; "/usr/bin::/bin" tries
  // /usr/bin/NAME, skips the empty element, then tries /bin/NAME.
  while (position <= directories.size()) {
    size_t end = directories.find(':', position);
    if (end == std::string::npos) end = directories.size();
    // An empty PATH element means the current directory, already tried.
    if (end > position) {
      std::string candidate = directories.substr(position, end - position) + "/" + program;
      if (IsExecutableFile(candidate)) return candidate;
    }
    position = end + 1;
  }
  return std::nullopt;
}

std::unique_ptr<ProcessLauncher> MakeSystemProcessLauncher() { return std::make_unique<PosixProcessLauncher>(); }

bool PosixProcessLauncher::Launch(const std::string& commandLine) {
  std::vector<std::string> words = SplitCommandLine(commandLine);
  if (words.empty()) return false;
  std::optional<std::string> file = ResolveProgram(words.front());
  if (!file) {
    TraceHook("launch %s: program not found", words.front().c_str());
    return false;
  }
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  pid_t child = ::fork();
  if (child < 0) {
    TraceHook("launch %s: fork: %s", file->c_str(), std::strerror(errno));
    return false;
  }
  if (child == 0) {
    ::setsid();
    // The intermediate child exits 0 once the grandchild exists, and 1 when this fork fails.
    pid_t grandchild = ::fork();
    if (grandchild == 0) RunProgram(file->c_str(), argv.data());
    ::_exit(grandchild < 0 ? 1 : 0);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  // True when the intermediate child exited with 0, that is when the program's process was forked;
  // an exec failing in the grandchild is not seen here.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
