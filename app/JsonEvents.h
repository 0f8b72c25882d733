#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/MessageId.h"
#include "platform/TransferProgress.h"

// The headless client's events as a stream of JSON objects, one per line on
// `out` (UTF-8, whatever the locale; bytes that are not UTF-8 become U+FFFD),
// for a launcher that follows a pass without reading text. Every object has
// "event"; the others are:
//   status    id (absent for a text of no message), args, text
//   progress  percent; for a transfer also file, bytes, total, rate (bytes/s)
//   box       caption, text, and reason when the pass stops with it
//   question  caption, text       answer   answer ("yes" or "no")
//   notice    url                 start    (Start is enabled)
//   launch    command             line     text (verify and repair reports)
//   warning   text                error    reason
//   result    exit, finished, level (the patch level recorded afterwards)
// The pieces of a running transfer are thinned as the plain lines are: at most
// one every kPieceInterval, and the latest is always written before any other
// event and at the end.
//
// One thread at a time.
class JsonEvents {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit JsonEvents(std::FILE* out, Clock clock = nullptr);
  JsonEvents(const JsonEvents&) = delete;
  JsonEvents& operator=(const JsonEvents&) = delete;

  void Status(const std::string& text, std::optional<MessageId> id, const std::vector<std::string>& args);
  // A transfer piece's numbers; its percentage follows with Progress.
  void Transfer(const TransferProgress& progress);
  void Progress(int percent);
  void Box(const std::string& caption, const std::string& text, const std::string& reason);
  void Question(const std::string& caption, const std::string& text);
  void Answer(bool yes);
  void Notice(const std::string& url);
  void StartEnabled();
  void Launch(const std::string& command);
  void Line(const std::string& text);
  void Warning(const std::string& text);
  void Error(const std::string& reason);
  void Result(int exitStatus, bool finished, uint32_t level);
  // Writes the transfer piece still held back.
  void Flush();

  static constexpr std::chrono::milliseconds kPieceInterval{250};

 private:
  struct Piece {
    std::string file;
    uint64_t bytes = 0;
    uint64_t total = 0;
    uint64_t rate = 0;
    int percent = 0;
  };
  // Writes `object` (a serialised JSON object) and a line end.
  void Write(const std::string& object);
  void WritePiece(const Piece& piece);

  std::FILE* out_;
  Clock clock_;
  // The transfer under way: its name, when it started, and the piece whose
  // percentage has not arrived yet.
  std::string transferName_;
  uint64_t transferDone_ = 0;
  std::chrono::steady_clock::time_point transferStart_{};
  std::optional<Piece> awaitingPercent_;
  std::optional<Piece> held_;
  std::optional<std::chrono::steady_clock::time_point> lastPieceWritten_;
};
