#include "app/HeadlessOutput.h"

#include <cinttypes>

namespace {

constexpr std::chrono::milliseconds kRedrawInterval{100};
constexpr int kBarCells = 30;
constexpr size_t kBarTextLimit = 48;

bool AllDigits(const std::string& text, size_t begin, size_t end) {
  if (begin >= end) return false;
  for (size_t i = begin; i < end; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

uint64_t ToNumber(const std::string& text, size_t begin, size_t end) {
  uint64_t value = 0;
  for (size_t i = begin; i < end; ++i) {
    uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    if (value > (UINT64_MAX - digit) / 10) return UINT64_MAX;
    value = value * 10 + digit;
  }
  return value;
}

// The NAME part of a piece report.
std::string PieceName(const std::string& text) { return text.substr(0, text.rfind(" - ")); }

std::string FormatRate(double bytesPerSecond) {
  char buffer[32];
  if (bytesPerSecond >= 1024.0 * 1024.0) {
    std::snprintf(buffer, sizeof buffer, "%.1f MiB/s", bytesPerSecond / (1024.0 * 1024.0));
  } else {
    std::snprintf(buffer, sizeof buffer, "%.1f KiB/s", bytesPerSecond / 1024.0);
  }
  return buffer;
}

std::string FormatDuration(double seconds) {
  if (!(seconds >= 0.0) || seconds > 359999.0) return "--:--";
  auto whole = static_cast<unsigned>(seconds + 0.5);
  char buffer[32];
  if (whole >= 3600) {
    std::snprintf(buffer, sizeof buffer, "%u:%02u:%02u", whole / 3600, whole / 60 % 60, whole % 60);
  } else {
    std::snprintf(buffer, sizeof buffer, "%u:%02u", whole / 60, whole % 60);
  }
  return buffer;
}

}  // namespace

HeadlessOutput::HeadlessOutput(std::FILE* out, bool terminal, Clock clock)
    : out_(out), terminal_(terminal), clock_(clock ? std::move(clock) : [] { return std::chrono::steady_clock::now(); }) {}

bool HeadlessOutput::ParsePieceReport(const std::string& text, uint64_t* done, uint64_t* total) {
  size_t separator = text.rfind(" - ");
  if (separator == std::string::npos || separator == 0) return false;
  size_t numbers = separator + 3;
  size_t slash = text.find('/', numbers);
  if (slash == std::string::npos) return false;
  if (!AllDigits(text, numbers, slash) || !AllDigits(text, slash + 1, text.size())) return false;
  *done = ToNumber(text, numbers, slash);
  *total = ToNumber(text, slash + 1, text.size());
  return true;
}

void HeadlessOutput::Print(const std::string& line) {
  std::fputs(line.c_str(), out_);
  std::fputc('\n', out_);
  std::fflush(out_);
}

void HeadlessOutput::Status(const std::string& text) {
  uint64_t done = 0;
  uint64_t total = 0;
  bool piece = ParsePieceReport(text, &done, &total);
  auto now = clock_();

  if (terminal_) {
    barText_ = text;
    if (piece) {
      std::string name = PieceName(text);
      if (name != transferName_ || done < transferDone_) {
        transferName_ = name;
        transferStart_ = now;
      }
      transferDone_ = done;
      transferTotal_ = total;
    } else {
      transferName_.clear();
    }
    if (!piece || now - lastDraw_ >= kRedrawInterval) DrawBar();
    return;
  }

  if (!piece) {
    Flush();
    inTransfer_ = false;
    Print("status: " + text);
    return;
  }
  // A piece of another transfer: the previous transfer's last report first.
  std::string name = PieceName(text);
  if (inTransfer_ && name != transferName_) Flush();
  transferName_ = name;
  inTransfer_ = true;
  if (!lastPiecePrinted_ || now - *lastPiecePrinted_ >= kPieceInterval) {
    // Anything held back is older than this report and superseded by it.
    heldText_.reset();
    heldProgress_.reset();
    Print("status: " + text);
    lastPiecePrinted_ = now;
    printThisPiece_ = true;
  } else {
    heldText_ = text;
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
  int percent = barPercent_ < 0 ? 0 : (barPercent_ > 100 ? 100 : barPercent_);
  int filled = percent * kBarCells / 100;
  std::string line = "\r\033[K[";
  line.append(static_cast<size_t>(filled), '#');
  line.append(static_cast<size_t>(kBarCells - filled), ' ');
  char percentText[16];
  std::snprintf(percentText, sizeof percentText, "] %3d%%  ", barPercent_);
  line += percentText;
  line += barText_.size() > kBarTextLimit ? barText_.substr(0, kBarTextLimit - 3) + "..." : barText_;
  if (!transferName_.empty()) {
    double seconds = std::chrono::duration<double>(lastDraw_ - transferStart_).count();
    if (seconds > 0.2 && transferDone_ > 0) {
      double rate = static_cast<double>(transferDone_) / seconds;
      line += "  " + FormatRate(rate);
      if (transferTotal_ >= transferDone_) {
        line += "  " + FormatDuration(static_cast<double>(transferTotal_ - transferDone_) / rate) + " left";
      }
    }
  }
  std::fputs(line.c_str(), out_);
  std::fflush(out_);
  barShown_ = true;
}
