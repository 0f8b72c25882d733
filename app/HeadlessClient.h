#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "app/HeadlessOutput.h"
#include "app/JsonEvents.h"
#include "session/ManifestCheck.h"
#include "session/ServiceConfig.h"
#include "session/SessionLink.h"
#include "transport/NetworkClient.h"

class PatchSession;

// The front end without a window: runs one patch pass in the current
// directory (the game directory) on the calling thread and prints every event
// through HeadlessOutput. Needs no Qt.
class HeadlessClient final : public SessionLink {
 public:
  enum class CompactAnswer { Ask, Yes, No };

  enum class Task {
    kPass,    // one patch pass
    kVerify,  // check every entry of the main archive
    kRepair,  // check, then heal damaged entries from the archive patches
  };

  struct Options {
    Task task = Task::kPass;
    CompactAnswer compact = CompactAnswer::Ask;
    bool launch = false;  // start the game after a finished pass
    HostOverrides hosts = CompiledHostOverrides();
    bool outIsTerminal = false;                           // live progress bar instead of lines
    bool inIsTerminal = false;                            // "ask" may read the answer from `in`
    std::unique_ptr<NetworkClient> network;               // null: the libcurl client
    OutputCharset charset;                                // what the lines are written in
    std::string publisherKey = CompiledPublisherKey();    // empty: no manifest check
    std::FILE* err = stderr;                              // warnings and stop reasons
    std::optional<uint64_t> receiveRateLimit;             // bytes per second; none: the environment's
    std::optional<std::chrono::milliseconds> retryPause;  // none: the product's
    bool json = false;                                    // JSON events (JsonEvents) instead of lines
  };

  HeadlessClient(Options options, std::FILE* out, std::FILE* in);
  ~HeadlessClient() override;
  HeadlessClient(const HeadlessClient&) = delete;
  HeadlessClient& operator=(const HeadlessClient&) = delete;

  // Runs the task. A pass (and the launch when asked and finished) returns 0
  // when it finished, 1 when it stopped; a verify 0 when every entry is
  // sound; a repair 0 when nothing is left damaged. Both print one
  // "damaged: NAME: WHY" line per damaged entry, the repair one "repaired:
  // NAME" or "not repaired: NAME" per name, and a closing summary line.
  int Run();

  // SessionLink, called on this thread by the session.
  void EnableStart() override;
  void NavigateNotice(const std::string& url) override;
  BoxAnswer ShowMessageBox(const std::string& caption, const std::string& text, BoxButtons buttons) override;
  bool StatusPanelExists() const override { return true; }
  void StatusChanged() override {}
  void Warning(const std::string& text) override;
  void PassStopped(const std::string& reason, StopShown shown) override;
  void StatusTextSet(const std::string& text) override;
  void StatusMessageSet(const std::string& text, MessageId id, const std::vector<std::string>& args) override;
  void ShowStopBox(const std::string& caption, const std::string& text, const std::string& reason) override;
  void ProgressSet(int percent) override;
  void TransferProgressSet(const TransferProgress& progress, const std::string& line) override;

 private:
  int RunVerify();
  int RunRepair();
  bool AskOnTerminal(const std::string& caption, const std::string& text);
  // An event line of the plain format, or its JSON event.
  void Line(const std::string& line);
  // Writes the result event (JSON only) and passes `exitStatus` on.
  int Finish(int exitStatus);
  void Box(const std::string& caption, const std::string& text, const std::string& reason);

  Options options_;
  std::FILE* in_;
  HeadlessOutput output_;
  std::unique_ptr<JsonEvents> json_;  // set with Options::json
  std::unique_ptr<PatchSession> session_;
};
