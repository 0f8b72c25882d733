#pragma once

// Fixtures of the hardening tests: running code in a forked child, over the
// shared ones (archive images and contents, noise, the patch-pass rig).

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "tests/support/PassRig.h"
#include "tests/support/Sandbox.h"
#include "tests/support/TestData.h"

using Bytes = std::vector<uint8_t>;

// Runs `body` in a forked child and returns its wait status. The child never
// returns into the test framework: it ends with _exit(body()).
inline int RunInChild(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return status;
}
