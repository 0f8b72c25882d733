#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/ProcessLauncher.h"
#include "platform/TraceHook.h"
#include "platform/win32/WinText.h"

namespace {

// Starts programs with CreateProcess: a Windows process is never a child
// that must be reaped, and it keeps running when we exit. It gets no handle
// of ours, a process group of its own (a Ctrl+C meant for the client does
// not reach it) and the current directory, which is the game directory.
class Win32ProcessLauncher final : public ProcessLauncher {
 public:
  [[nodiscard]] bool Launch(const std::string& commandLine) override;
};

bool IsRegularFile(const std::string& path) {
  const std::wstring name = Widen(path);
  const DWORD attributes = name.empty() ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(name.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// `path` itself, or with ".exe" added when its last component has no
// extension, whichever is a file.
std::optional<std::string> AsProgram(const std::string& path) {
  if (IsRegularFile(path)) return path;
  const size_t slash = path.find_last_of("/\\");
  const size_t dot = path.rfind('.');
  if ((dot == std::string::npos || (slash != std::string::npos && dot < slash)) && IsRegularFile(path + ".exe")) {
    return path + ".exe";
  }
  return std::nullopt;
}

}  // namespace

std::unique_ptr<ProcessLauncher> MakeSystemProcessLauncher() { return std::make_unique<Win32ProcessLauncher>(); }

std::optional<std::string> ResolveProgram(const std::string& program) {
  if (program.empty()) return std::nullopt;
  if (program.find_first_of("/\\:") != std::string::npos) return AsProgram(program);
  if (std::optional<std::string> local = AsProgram(".\\" + program)) return local;
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  const std::string directories = path;
  size_t position = 0;
  while (position <= directories.size()) {
    size_t end = directories.find(';', position);
    if (end == std::string::npos) end = directories.size();
    if (end > position) {
      if (std::optional<std::string> found = AsProgram(directories.substr(position, end - position) + "\\" + program)) {
        return found;
      }
    }
    position = end + 1;
  }
  return std::nullopt;
}

bool Win32ProcessLauncher::Launch(const std::string& commandLine) {
  std::vector<std::string> words = SplitCommandLine(commandLine);
  if (words.empty()) return false;
  std::optional<std::string> file = ResolveProgram(words.front());
  if (!file) {
    TraceHook("launch %s: program not found", words.front().c_str());
    return false;
  }
  // The program gets the command line as written; CreateProcess may write
  // into its buffer.
  std::wstring line = Widen(commandLine);
  std::vector<wchar_t> buffer(line.begin(), line.end());
  buffer.push_back(L'\0');
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(Widen(*file).c_str(), buffer.data(), nullptr, nullptr, FALSE,
                        CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS, nullptr, nullptr, &startup, &process)) {
    const int error = SetErrnoFromLastError();
    TraceHook("launch %s: CreateProcess: %s", file->c_str(), std::strerror(error));
    return false;
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return true;
}
