/*
 * Writes the headless client's events as one JSON object per line, using an ordered JSON type so
 * "event" comes first. Transfer turns a transfer report into a piece and parks it until Progress
 * brings its percentage. The piece is then written, or held if one was written less than
 * kPieceInterval ago. Every other event calls Flush first, so the newest parked or held piece is
 * written ahead of it.
 */
#include "app/JsonEvents.h"

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

Json Event(const char* name) { return Json{{"event", name}}; }

}  // namespace

JsonEvents::JsonEvents(std::FILE* out, Clock clock)
    : out_(out), clock_(clock ? std::move(clock) : [] { return std::chrono::steady_clock::now(); }) {}

// Each line is flushed so a program reading the stream sees each event as it happens.
void JsonEvents::Write(const std::string& object) {
  std::fputs(object.c_str(), out_);
  std::fputc('\n', out_);
  std::fflush(out_);
}

void JsonEvents::WritePiece(const Piece& piece) {
  Json event = Event("progress");
  event["percent"] = piece.percent;
  event["file"] = piece.file;
  event["bytes"] = piece.bytes;
  event["total"] = piece.total;
  event["rate"] = piece.rate;
  // A name from a server may hold any bytes: they are replaced, never thrown
  // over.
  Write(event.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void JsonEvents::Flush() {
  // A parked piece is newer than any held one, so it replaces it, and a flush writes at most one
  // progress event.
  if (awaitingPercent_) {
    // A piece whose percentage never came is written with the last one known.
    held_ = awaitingPercent_;
    awaitingPercent_.reset();
  }
  if (held_) WritePiece(*held_);
  held_.reset();
}

void JsonEvents::Transfer(const TransferProgress& progress) {
  const auto now = clock_();
  // A new transfer, or the same name restarting below the bytes seen, also resets the thinning so
  // its first piece is written at once.
  if (progress.name != transferName_ || progress.done < transferDone_) {
    // Another transfer: the previous one's last piece first.
    Flush();
    transferName_ = std::string(progress.name);
    transferStart_ = now;
    lastPieceWritten_.reset();
  }
  transferDone_ = progress.done;
  Piece piece;
  piece.file = transferName_;
  piece.bytes = progress.done;
  piece.total = progress.expected;
  const double seconds = std::chrono::duration<double>(now - transferStart_).count();
  // The rate is the average since the transfer's first piece; that first piece gets 0 because no
  // time has passed.
  piece.rate = seconds > 0.0 ? static_cast<uint64_t>(static_cast<double>(progress.done) / seconds) : 0;
  // This percentage stands only until Progress replaces it, or until Flush writes the piece as it
  // is.
  piece.percent = static_cast<int>(progress.Percent());
  awaitingPercent_ = piece;
}

void JsonEvents::Progress(int percent) {
  // A percentage with no piece waiting is a plain progress event, written at once after anything
  // held.
  if (!awaitingPercent_) {
    Flush();
    Json event = Event("progress");
    event["percent"] = percent;
    Write(event.dump());
    return;
  }
  Piece piece = *awaitingPercent_;
  awaitingPercent_.reset();
  piece.percent = percent;
  const auto now = clock_();
  // Pieces at 0, 100 and 200 ms write only the first; the 200 ms one replaces the 100 ms one in
  // held_ and waits for the next write or flush.
  if (!lastPieceWritten_ || now - *lastPieceWritten_ >= kPieceInterval) {
    held_.reset();  // older than this piece
    WritePiece(piece);
    lastPieceWritten_ = now;
  } else {
    held_ = piece;
  }
}

void JsonEvents::Status(const std::string& text, std::optional<MessageId> id, const std::vector<std::string>& args) {
  Flush();
  // After a status the next Transfer counts as a new transfer even under the same name, so its
  // timing restarts.
  transferName_.clear();
  Json event = Event("status");
  // A text of no message omits "id" but still writes "args".
  if (id) event["id"] = static_cast<uint32_t>(*id);
  event["args"] = args;
  event["text"] = text;
  Write(event.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void JsonEvents::Box(const std::string& caption, const std::string& text, const std::string& reason) {
  Flush();
  Json event = Event("box");
  event["caption"] = caption;
  event["text"] = text;
  // The reason is left out when empty, as it is for the OK boxes of ShowMessageBox.
  if (!reason.empty()) event["reason"] = reason;
  Write(event.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void JsonEvents::Question(const std::string& caption, const std::string& text) {
  Flush();
  Json event = Event("question");
  event["caption"] = caption;
  event["text"] = text;
  Write(event.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void JsonEvents::Answer(bool yes) {
  Flush();
  Json event = Event("answer");
  event["answer"] = yes ? "yes" : "no";
  // Events with only fixed text, numbers or flags are dumped without the replacing error handler.
  Write(event.dump());
}

void JsonEvents::Notice(const std::string& url) {
  Flush();
  Json event = Event("notice");
  event["url"] = url;
  Write(event.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void JsonEvents::StartEnabled() {
  Flush();
  Write(Event("start").dump());
}

void JsonEvents::Launch(const std::string& command) {
  Flush();
  Json event = Event("launch");
  event["command"] = command;
  Write(event.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void JsonEvents::Line(const std::string& text) {
  Flush();
  Json event = Event("line");
  event["text"] = text;
  Write(event.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void JsonEvents::Warning(const std::string& text) {
  Flush();
  Json event = Event("warning");
  event["text"] = text;
  Write(event.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void JsonEvents::Error(const std::string& reason) {
  Flush();
  Json event = Event("error");
  event["reason"] = reason;
  Write(event.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void JsonEvents::Result(int exitStatus, bool finished, uint32_t level) {
  Flush();
  Json event = Event("result");
  event["exit"] = exitStatus;
  event["finished"] = finished;
  event["level"] = level;
  Write(event.dump());
}
