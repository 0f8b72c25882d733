/*
 * Draws one progress line. The first update records the start time and always draws; later updates
 * redraw at most once every kRedrawSeconds. Each draw writes a carriage return, the label, the
 * figures and an erase-to-end-of-line, so it overwrites the one before. finish erases the line,
 * and a later update may draw again. The clock is injectable, so tests can fix both the figures
 * and the throttling.
 */
#include "tools/ProgressMeter.h"

#include <unistd.h>

#include <chrono>
#include <cmath>

namespace {

double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string bytesText(double bytes) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int unit = 0;
  // The unit index stops at 4, so anything larger is shown in TiB. Example: 1536 gives "1.5 KiB"
  // and 1000 gives "1000 B".
  while (bytes >= 1024 && unit < 4) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  if (unit == 0)
    std::snprintf(text, sizeof text, "%.0f %s", bytes, kUnits[unit]);
  else
    std::snprintf(text, sizeof text, "%.1f %s", bytes, kUnits[unit]);
  return text;
}

std::string durationText(double seconds) {
  // Example: 3725 seconds gives "1:02:05" and 125 seconds gives "2:05".
  const long total = std::lround(seconds);
  char text[32];
  if (total >= 3600)
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  else
    std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
  return text;
}

}  // namespace

ProgressMeter::ProgressMeter(std::string label)
    : ProgressMeter(std::move(label), ::isatty(STDERR_FILENO) == 1, stderr) {}

ProgressMeter::ProgressMeter(std::string label, bool enabled, std::FILE* out, Clock now)
    : label_(std::move(label)), enabled_(enabled), out_(out), now_(now ? std::move(now) : Clock(steadySeconds)) {}

ProgressMeter::~ProgressMeter() { finish(); }

void ProgressMeter::progress(uint32_t done, uint32_t total) { update(done, total); }

std::string ProgressMeter::figures(uint64_t done, uint64_t total, double elapsed) {
  // Clamped so that total - done cannot wrap below zero when the time left is computed.
  if (done > total) done = total;
  std::string text = bytesText(static_cast<double>(done)) + " of " + bytesText(static_cast<double>(total));
  // The rate means something only once some time has passed.
  if (elapsed >= 0.2 && done > 0) {
    const double rate = static_cast<double>(done) / elapsed;
    // Time left assumes the average rate since the start. Example: 12 MiB done after 0.5 s is 24
    // MiB/s; with 36 MiB remaining, that is 0:02 left.
    text += ", " + bytesText(rate) + "/s, " + durationText(static_cast<double>(total - done) / rate) + " left";
  }
  return text;
}

void ProgressMeter::update(uint64_t done, uint64_t total) {
  if (!enabled_) return;
  const double now = now_();
  // Only the first call sets the start; the throttle applies only after something has been drawn,
  // so a call right after finish draws at once.
  if (!started_) {
    started_ = true;
    start_ = now;
  } else if (drawn_ && now - lastDraw_ < kRedrawSeconds) {
    // A merge of many small entries would otherwise spend its time writing
    // to the terminal.
    return;
  }
  lastDraw_ = now;
  std::fprintf(out_, "\r%s %s\033[K", label_.c_str(), figures(done, total, now - start_).c_str());
  std::fflush(out_);
  drawn_ = true;
}

void ProgressMeter::finish() {
  if (!drawn_) return;
  std::fputs("\r\033[K", out_);
  std::fflush(out_);
  drawn_ = false;
}
