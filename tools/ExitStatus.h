#pragma once

// The exit statuses of dpk: scripts rely on these three values.
enum class ExitStatus : int {
  kSuccess = 0,  // the command did all it was asked
  kFailure = 1,  // the command failed; one line on stderr says why
  kUsage = 2,    // the command line was wrong; stderr says what and where to look
};
