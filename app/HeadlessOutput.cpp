/*
 * Formats the headless client's status, transfer and progress reports, either as plain lines or as
 * one redrawn bar line on a terminal. Off a terminal, transfer pieces and the percentage after
 * each are thinned through heldText_ and heldProgress_, which Flush prints before any other line.
 * On a terminal, Status, Transfer and Progress update the bar's fields and DrawBar repaints them,
 * no more than every kRedrawInterval while a transfer runs. Line prints above the bar by erasing
 * it and drawing it again.
 */
#include "app/HeadlessOutput.h"

#include <cinttypes>
#include <cmath>

#include "app/TerminalText.h"
#include "platform/StatusText.h"

namespace {

constexpr std::chrono::milliseconds kRedrawInterval{100};
constexpr int kBarCells = 30;
constexpr size_t kBarTextLimit = 48;

std::string FormatRate(double bytesPerSecond) {
  char buffer[32];
  // Rates of 1 MiB/s and up are shown in MiB, others in KiB: 1536 bytes per second gives "1.5
  // KiB/s".
  if (bytesPerSecond >= 1024.0 * 1024.0) {
    std::snprintf(buffer, sizeof buffer, "%.1f MiB/s", bytesPerSecond / (1024.0 * 1024.0));
  } else {
    std::snprintf(buffer, sizeof buffer, "%.1f KiB/s", bytesPerSecond / 1024.0);
  }
  return buffer;
}

std::string FormatDuration(double seconds) {
  // The negated test also catches NaN; anything past 99:59:59 (359999 s), infinity included, shows
  // "--:--".
  if (!(seconds >= 0.0) || seconds > 359999.0) return "--:--";
  auto whole = static_cast<unsigned>(std::lround(seconds));
  char buffer[32];
  // 3725 s gives "1:02:05" and 125 s gives "2:05".
  if (whole >= 3600) {
    std::snprintf(buffer, sizeof buffer, "%u:%02u:%02u", whole / 3600, whole / 60 % 60, whole % 60);
  } else {
    std::snprintf(buffer, sizeof buffer, "%u:%02u", whole / 60, whole % 60);
  }
  return buffer;
}

}  // namespace

HeadlessOutput::HeadlessOutput(std::FILE* out, bool terminal, Clock clock)
    : out_(out),
      terminal_(terminal),
      clock_(clock ? std::move(clock) : [] { return std::chrono::steady_clock::now(); }) {}

void HeadlessOutput::Print(const std::string& line) {
  std::fputs(Shown(line).c_str(), out_);
  std::fputc('\n', out_);
  std::fflush(out_);
}

std::string HeadlessOutput::Shown(const std::string& text) const { return charset_.Encode(TerminalText(text)); }

void HeadlessOutput::Status(const std::string& text) {
  if (terminal_) {
    barText_ = text;
    // Clearing the transfer name drops rate and time left from the bar and lets the next Progress
    // draw at once.
    transferName_.clear();
    DrawBar();
    return;
  }
  Flush();
  inTransfer_ = false;
  Print("status: " + text);
}

void HeadlessOutput::Transfer(const TransferProgress& progress, const std::string& line) {
  auto now = clock_();

  if (terminal_) {
    barText_ = line;
    // A new name or bytes going backwards means a new or restarted transfer, so its rate is timed
    // from now.
    if (progress.name != transferName_ || progress.done < transferDone_) {
      transferName_ = progress.name;
      transferStart_ = now;
    }
    transferDone_ = progress.done;
    transferTotal_ = progress.expected;
    if (now - lastDraw_ >= kRedrawInterval) DrawBar();
    return;
  }

  // A piece of another transfer: the previous transfer's last report first.
  if (inTransfer_ && progress.name != transferName_) Flush();
  transferName_ = progress.name;
  inTransfer_ = true;
  // With 250 ms between prints, pieces at 0, 100, 200 and 300 ms print at 0 and 300; the 100 ms
  // piece is replaced by the 200 ms one, which the 300 ms print drops.
  if (!lastPiecePrinted_ || now - *lastPiecePrinted_ >= kPieceInterval) {
    // Anything held back is older than this report and superseded by it.
    heldText_.reset();
    heldProgress_.reset();
    Print("status: " + line);
    lastPiecePrinted_ = now;
    printThisPiece_ = true;
  } else {
    heldText_ = line;
    printThisPiece_ = false;
  }
}

void HeadlessOutput::Progress(int percent) {
  if (terminal_) {
    barPercent_ = percent;
    auto now = clock_();
    if (transferName_.empty() || now - lastDraw_ >= kRedrawInterval) DrawBar();
    return;
  }
  // A percentage after a held piece is held too, so Flush prints the piece's line and its
  // percentage together.
  if (inTransfer_ && !printThisPiece_) {
    heldProgress_ = percent;
    return;
  }
  Print("progress: " + std::to_string(percent));
}

void HeadlessOutput::Line(const std::string& line) {
  if (terminal_) {
    ClearBar();
    Print(line);
    // The bar comes back only once there is a status to show.
    if (!barText_.empty()) DrawBar();
    return;
  }
  Flush();
  Print(line);
}

void HeadlessOutput::Flush() {
  if (terminal_) {
    if (barShown_) {
      DrawBar();
      // The bar's last state stays on screen, and the newline puts whatever prints next on a fresh
      // line.
      std::fputc('\n', out_);
      std::fflush(out_);
      barShown_ = false;
    }
    return;
  }
  if (heldText_) Print("status: " + *heldText_);
  if (heldProgress_) Print("progress: " + std::to_string(*heldProgress_));
  heldText_.reset();
  heldProgress_.reset();
}

void HeadlessOutput::ClearBar() {
  if (!barShown_) return;
  std::fputs("\r\033[K", out_);
  barShown_ = false;
}

void HeadlessOutput::DrawBar() {
  lastDraw_ = clock_();
  // The cells use the percentage clamped to 0..100, while the number shows barPercent_ as given;
  // 50 fills 15 of the 30 cells.
  int percent = barPercent_ < 0 ? 0 : (barPercent_ > 100 ? 100 : barPercent_);
  int filled = percent * kBarCells / 100;
  std::string line = "\r\033[K[";
  line.append(static_cast<size_t>(filled), '#');
  line.append(static_cast<size_t>(kBarCells - filled), ' ');
  char percentText[16];
  std::snprintf(percentText, sizeof percentText, "] %3d%%  ", barPercent_);
  line += percentText;
  // Text longer than 48 bytes is cut by FitText to 46 and followed by "...".
  line += TerminalText(barText_.size() > kBarTextLimit ? FitText(barText_, kBarTextLimit - 2) + "..." : barText_);
  if (!transferName_.empty()) {
    double seconds = std::chrono::duration<double>(lastDraw_ - transferStart_).count();
    // With 2 MiB done in 4 s the rate is 512 KiB/s; with 10 MiB expected, 8 MiB remain, shown as
    // "0:16 left".
    if (seconds > 0.2 && transferDone_ > 0) {
      double rate = static_cast<double>(transferDone_) / seconds;
      line += "  " + FormatRate(rate);
      if (transferTotal_ >= transferDone_) {
        line += "  " + FormatDuration(static_cast<double>(transferTotal_ - transferDone_) / rate) + " left";
      }
    }
  }
  // Only the charset applies here: the escape sequences must reach the terminal as they are, and
  // the text already went through TerminalText.
  std::fputs(charset_.Encode(line).c_str(), out_);
  std::fflush(out_);
  barShown_ = true;
}
