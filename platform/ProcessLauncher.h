#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

// Starts another program without waiting for it: the seam behind the game
// launch, so tests can record launches instead of making them.
class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;

  // Starts the program of `commandLine` (words separated by spaces; the first
  // is the program) detached from this process. True when the program was
  // started; the caller may ignore the result.
  [[nodiscard]] virtual bool Launch(const std::string& commandLine) = 0;
};

// The system's launcher (any thread may call it): a detached double fork on
// POSIX systems, CreateProcess on Windows. In both the program starts in the
// current directory, which is the game directory.
std::unique_ptr<ProcessLauncher> MakeSystemProcessLauncher();

// Splits a command line at spaces; runs of spaces give no empty words.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// The file to execute for `program`: a name with a '/' as it stands;
// otherwise the executable of that name in the current directory first, then
// the first executable of that name on PATH. Nothing when there is none.
std::optional<std::string> ResolveProgram(const std::string& program);
