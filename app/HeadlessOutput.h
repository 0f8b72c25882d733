#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "platform/OutputCharset.h"
#include "platform/TransferProgress.h"

// What the headless client prints. As plain lines (standard output not a
// terminal), one per event:
//   status: TEXT / progress: N / box: CAPTION | TEXT / question: CAPTION | TEXT
//   answer: yes|no / notice: URL / start: enabled / launch: COMMAND LINE
// Only the piece reports of a running transfer (Transfer, whose line reads
// "NAME - DONE/TOTAL", and the percentage after it) are thinned out, to a few per second; the latest one
// is always printed before anything else and at the end, so the last status
// and percentage of every transfer appear. Every other update is printed as
// it happens.
//
// On a terminal the status and progress instead redraw one live line with a
// bar, the status text, the transfer speed and the time left; the other
// events are printed as lines above it.
//
// One thread at a time.
class HeadlessOutput {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  HeadlessOutput(std::FILE* out, bool terminal, Clock clock = nullptr);
  HeadlessOutput(const HeadlessOutput&) = delete;
  HeadlessOutput& operator=(const HeadlessOutput&) = delete;

  // The character set the lines are written in (UTF-8 until set).
  void SetCharset(OutputCharset charset) { charset_ = std::move(charset); }
  // The character set the lines are written in, for standard error's lines.
  const OutputCharset& charset() const { return charset_; }
  // `text` as written to the terminal: made safe to show (TerminalText),
  // then in the output's charset.
  std::string Shown(const std::string& text) const;

  // A status text that is not a transfer piece; always printed.
  void Status(const std::string& text);
  // A piece of a transfer: its numbers and the status line worded from them.
  // The numbers alone tell one transfer from the next and feed the rate.
  void Transfer(const TransferProgress& progress, const std::string& line);
  void Progress(int percent);
  // Any other event line ("box: ...", "start: enabled", ...).
  void Line(const std::string& line);
  // Prints what is still held back; call at the end of the pass.
  void Flush();

  static constexpr std::chrono::milliseconds kPieceInterval{250};

 private:
  void Print(const std::string& line);
  void DrawBar();
  void ClearBar();

  std::FILE* out_;
  bool terminal_;
  OutputCharset charset_;
  Clock clock_;
  bool inTransfer_ = false;
  bool printThisPiece_ = true;
  std::optional<std::chrono::steady_clock::time_point> lastPiecePrinted_;
  std::optional<std::string> heldText_;
  std::optional<int> heldProgress_;

  // The live line on a terminal.
  std::string barText_;
  int barPercent_ = 0;
  bool barShown_ = false;
  std::string transferName_;
  std::chrono::steady_clock::time_point transferStart_{};
  uint64_t transferDone_ = 0;
  uint64_t transferTotal_ = 0;
  std::chrono::steady_clock::time_point lastDraw_{};
};
