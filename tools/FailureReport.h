#pragma once

#include <string>
#include <string_view>

#include "tools/ExitStatus.h"

// How dpk words a failure: one line on stderr, "dpk: <reason>", followed by
// the last line the libraries traced (an errno text, a zlib code) when there
// is one, so the user sees both what failed and why. Lower layers never print;
// they trace, and this is where the trace reaches the user.
class FailureReport {
 public:
  // Installs the trace sink that keeps the most recent traced line. Call once
  // at start-up, before anything traces.
  static void captureTrace();

  // Forgets the captured line, so the next failure does not borrow the reason
  // of an earlier one that was dealt with.
  static void clearTrace();

  // Prints the failure line and returns ExitStatus::kFailure.
  static ExitStatus fail(const std::string& reason);

  // Prints "dpk: <reason>" and a pointer to the help, returns kUsage.
  static ExitStatus usage(const std::string& reason, std::string_view command);

  // A byte string made safe for one line of text: printable ASCII stays,
  // every other byte becomes \xNN, so a hostile name can neither break the
  // line nor send terminal controls.
  static std::string printable(std::string_view bytes);
};
