#pragma once

#include "platform/ProcessLauncher.h"

// Starts programs with a double fork: the intermediate child starts a new
// session, forks the program and exits at once, and is reaped here, so the
// program is neither a child of ours nor left as a zombie, and it keeps
// running when we exit. Descriptors above 2 are closed in the program. Any
// thread may call it.
class PosixProcessLauncher final : public ProcessLauncher {
 public:
  [[nodiscard]] bool Launch(const std::string& commandLine) override;
};
