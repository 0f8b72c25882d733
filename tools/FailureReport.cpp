/*
 * Formats dpk's failure and usage lines on stderr. It keeps the last line the libraries traced in
 * a function-local static: captureTrace() fills it through the trace sink, and fail() appends it
 * escaped and then clears it. printable() escapes every byte outside 0x20–0x7e.
 */
#include "tools/FailureReport.h"

#include <cstdio>

#include "platform/ByteEscape.h"
#include "platform/TraceHook.h"

namespace {

std::string& lastTrace() {
  static std::string line;
  return line;
}

}  // namespace

void FailureReport::captureTrace() {
  SetTraceSink([](std::string_view line) { lastTrace().assign(line); });
}

void FailureReport::clearTrace() { lastTrace().clear(); }

ExitStatus FailureReport::fail(const std::string& reason) {
  std::string line = "dpk: " + reason;
  if (!lastTrace().empty()) line += " (" + printable(lastTrace()) + ")";
  std::fprintf(stderr, "%s\n", line.c_str());
  // Cleared after printing so that a later failure does not carry this trace.
  clearTrace();
  return ExitStatus::kFailure;
}

ExitStatus FailureReport::usage(const std::string& reason, std::string_view command) {
  // An empty command points to the general help; "info" gives 'dpk info --help'.
  std::string hint = command.empty() ? std::string("dpk --help") : "dpk " + std::string(command) + " --help";
  std::fprintf(stderr, "dpk: %s (see '%s')\n", reason.c_str(), hint.c_str());
  return ExitStatus::kUsage;
}

std::string FailureReport::printable(std::string_view bytes) {
  std::string out;
  // The reserve covers the all-printable case; each escaped byte grows the string past it.
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f)
      out += static_cast<char>(c);
    else
      AppendByteEscape(c, out);
  }
  return out;
}
