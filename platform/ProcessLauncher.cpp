#include "platform/ProcessLauncher.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
  std::vector<std::string> words;
  size_t position = 0;
  while (position < commandLine.size()) {
    size_t end = commandLine.find(' ', position);
    if (end == std::string::npos) end = commandLine.size();
    if (end > position) words.push_back(commandLine.substr(position, end - position));
    position = end + 1;
  }
  return words;
}

std::optional<std::string> ResolveProgram(const std::string& program) {
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string::npos) {
    if (IsExecutableFile(program)) return program;
    return std::nullopt;
  }
  std::string local = "./" + program;
  if (IsExecutableFile(local)) return local;
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string directories = path;
  size_t position = 0;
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
