#include "platform/PosixProcessLauncher.h"

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/TraceHook.h"

namespace {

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
    pid_t grandchild = ::fork();
    if (grandchild == 0) RunProgram(file->c_str(), argv.data());
    ::_exit(grandchild < 0 ? 1 : 0);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
