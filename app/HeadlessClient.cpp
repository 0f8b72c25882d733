/*
 * Drives one headless run. The constructor builds a PatchSession that calls back into this object
 * as its SessionLink. Run then has the session do a pass, or verify or repair the main archive.
 * Each session callback and each verify or repair report line goes to JsonEvents when JSON was
 * asked for, or else to HeadlessOutput as plain lines or a live bar. Warnings and stop reasons
 * also go to the error stream. Each run ends through Finish, which writes the JSON result event.
 */
#include "app/HeadlessClient.h"

#include "archive/ArchiveNameText.h"
#include "session/LocalStateFile.h"
#include "session/PatchSession.h"
#include "transport/NetworkClient.h"

namespace {

// Tells the command line, then starts the game as the window would.
class PrintingLauncher final : public ProcessLauncher {
 public:
  explicit PrintingLauncher(std::function<void(const std::string&)> tell) : tell_(std::move(tell)) {}
  bool Launch(const std::string& commandLine) override {
    // The command line is reported before the real launcher runs, so it appears even when the
    // launch itself fails.
    tell_(commandLine);
    return real_->Launch(commandLine);
  }

 private:
  std::function<void(const std::string&)> tell_;
  // Each PrintingLauncher makes and holds its own system launcher when it is built.
  std::unique_ptr<ProcessLauncher> real_ = MakeSystemProcessLauncher();
};

// Shows how far a check of the archive has come, on a terminal only.
class CheckProgress final : public ProgressSink {
 public:
  CheckProgress(HeadlessOutput& output, bool shown) : output_(output), shown_(shown) {}
  void progress(uint32_t done, uint32_t total) override {
    // Nothing is drawn off a terminal, and a total of zero would divide by zero.
    if (!shown_ || total == 0) return;
    // The product is taken in 64 bits because done times 100 can pass the uint32_t range; done 50
    // of total 200 gives 25.
    const int percent = static_cast<int>(static_cast<uint64_t>(done) * 100 / total);
    // Only a change of whole percent is drawn; last_ starts at -1, so the first report, even 0, is
    // always shown.
    if (percent == last_) return;
    last_ = percent;
    output_.Progress(percent);
  }

 private:
  HeadlessOutput& output_;
  bool shown_;
  int last_ = -1;
};

}  // namespace

// output_ reads options_.outIsTerminal, which works because options_ is declared, and so
// initialised, before output_.
HeadlessClient::HeadlessClient(Options options, std::FILE* out, std::FILE* in)
    : options_(std::move(options)), in_(in), output_(out, options_.outIsTerminal) {
  output_.SetCharset(std::move(options_.charset));
  if (options_.json) json_ = std::make_unique<JsonEvents>(out);
  PatchSession::Setup setup;
  setup.hosts = options_.hosts;
  setup.publisherKey = options_.publisherKey;
  setup.network = std::move(options_.network);
  // The lambda captures this and looks at json_ only when a launch happens, by which time json_ is
  // already set.
  setup.launcher = std::make_unique<PrintingLauncher>([this](const std::string& command) {
    if (json_) {
      json_->Launch(command);
    } else {
      output_.Line("launch: " + command);
    }
  });
  // Only the options given replace the Setup's own defaults.
  if (options_.receiveRateLimit) setup.receiveRateLimit = *options_.receiveRateLimit;
  if (options_.retryPause) setup.retryPause = *options_.retryPause;
  session_ = std::make_unique<PatchSession>(std::move(setup));
  // From here on the session reports every event to this object.
  session_->SetLink(this);
}

HeadlessClient::~HeadlessClient() = default;

int HeadlessClient::Run() {
  // Verify and repair skip the patch pass and the launch.
  if (options_.task == Task::kVerify) return RunVerify();
  if (options_.task == Task::kRepair) return RunRepair();
  session_->Run();
  bool finished = session_->finished();
  // The game starts only after a finished pass and only with the launch option; a stopped pass
  // exits 1 without launching.
  if (finished && options_.launch) session_->LaunchGame();
  output_.Flush();
  return Finish(finished ? 0 : 1);
}

int HeadlessClient::Finish(int exitStatus) {
  if (json_) {
    // The JSON result carries the patch level read back from the local state file after the run.
    json_->Result(exitStatus, session_->finished(), ReadLocalStateFile(session_->config().stateFile));
  }
  return exitStatus;
}

void HeadlessClient::Line(const std::string& line) {
  if (json_) {
    json_->Line(line);
  } else {
    output_.Line(line);
  }
}

int HeadlessClient::RunVerify() {
  CheckProgress progress(output_, options_.outIsTerminal);
  StatusTextSet("verifying " + session_->config().archiveFile);
  bool opened = false;
  // opened tells whether the archive could be read at all; if not, no summary line is written and
  // the exit status is 1 even with nothing listed.
  const std::vector<EntryCheck::Damage> damaged = session_->VerifyArchive(&progress, &opened);
  for (const EntryCheck::Damage& damage : damaged)
    Line("damaged: " + ArchiveNameText(damage.name) + ": " + damage.problem);
  if (opened) Line("verify: " + std::to_string(damaged.size()) + " damaged entries");
  output_.Flush();
  return Finish(opened && damaged.empty() ? 0 : 1);
}

int HeadlessClient::RunRepair() {
  CheckProgress progress(output_, options_.outIsTerminal);
  StatusTextSet("verifying " + session_->config().archiveFile);
  const PatchSession::RepairReport report = session_->RepairArchive(&progress);
  for (const EntryCheck::Damage& damage : report.damaged)
    Line("damaged: " + ArchiveNameText(damage.name) + ": " + damage.problem);
  for (const std::string& name : report.repaired) Line("repaired: " + ArchiveNameText(name));
  for (const std::string& name : report.unrepaired) Line("not repaired: " + ArchiveNameText(name));
  // The summary is written only when the check ran; an unchecked archive also makes the exit
  // status 1.
  if (report.checked) {
    Line("repair: " + std::to_string(report.repaired.size()) + " repaired, " +
         std::to_string(report.unrepaired.size()) + " not repaired");
  }
  output_.Flush();
  return Finish(report.checked && report.unrepaired.empty() ? 0 : 1);
}

void HeadlessClient::EnableStart() {
  if (json_) {
    json_->StartEnabled();
  } else {
    output_.Line("start: enabled");
  }
}

void HeadlessClient::NavigateNotice(const std::string& url) {
  if (json_) {
    json_->Notice(url);
  } else {
    output_.Line("notice: " + url);
  }
}

void HeadlessClient::Box(const std::string& caption, const std::string& text, const std::string& reason) {
  if (json_) {
    json_->Box(caption, text, reason);
  } else {
    output_.Line("box: " + caption + " | " + text);
  }
}

void HeadlessClient::ShowStopBox(const std::string& caption, const std::string& text, const std::string& reason) {
  // The plain line stays the catalog's text; the reason follows on stderr.
  Box(caption, text, reason);
}

SessionLink::BoxAnswer HeadlessClient::ShowMessageBox(const std::string& caption, const std::string& text,
                                                      BoxButtons buttons) {
  // A box with only OK is shown as a box and answered Ok, with no answer line.
  if (buttons == BoxButtons::Ok) {
    Box(caption, text, "");
    return BoxAnswer::Ok;
  }
  const auto tellQuestion = [&] {
    if (json_) {
      json_->Question(caption, text);
    } else {
      output_.Line("question: " + caption + " | " + text);
    }
  };
  bool yes = false;
  // Any other box is answered from options_.compact. Yes and No announce the question and answer
  // without reading input. Ask reads a reply only when standard input is a terminal and in_ is
  // set; otherwise it announces the question and answers no.
  switch (options_.compact) {
    case CompactAnswer::Yes:
      yes = true;
      tellQuestion();
      break;
    case CompactAnswer::No:
      tellQuestion();
      break;
    case CompactAnswer::Ask:
      if (options_.inIsTerminal && in_ != nullptr) {
        yes = AskOnTerminal(caption, text);
      } else {
        tellQuestion();
      }
      break;
  }
  // The answer is reported whichever way it was reached, so each question is followed by its
  // outcome.
  if (json_) {
    json_->Answer(yes);
  } else {
    output_.Line(yes ? "answer: yes" : "answer: no");
  }
  return yes ? BoxAnswer::Yes : BoxAnswer::No;
}

bool HeadlessClient::AskOnTerminal(const std::string& caption, const std::string& text) {
  if (json_) {
    json_->Question(caption, text);
  } else {
    output_.Line("question: " + caption + " | " + text + " [y/N]");
  }
  char reply[64] = {};
  // One line of at most 63 characters is read; end of input or a read error counts as no.
  if (std::fgets(reply, sizeof reply, in_) == nullptr) return false;
  // Only the first character decides: "yes" and "Y" are yes, while an empty line or " y" is no.
  return reply[0] == 'y' || reply[0] == 'Y';
}

void HeadlessClient::Warning(const std::string& text) {
  // With JSON the warning event goes to standard output as well as the plain line to options_.err;
  // with err null only the JSON event remains.
  if (json_) json_->Warning(text);
  if (options_.err == nullptr) return;
  std::fprintf(options_.err, "warning: %s\n", output_.Shown(text).c_str());
  std::fflush(options_.err);
}

void HeadlessClient::PassStopped(const std::string& reason, StopShown shown) {
  (void)shown;
  // In JSON mode the error event goes to standard output in addition to the line on options_.err.
  if (json_) json_->Error(reason);
  if (options_.err == nullptr) return;
  // What standard output shows is held back until the reason is there, so
  // both streams read in order on a terminal.
  output_.Flush();
  std::fprintf(options_.err, "error: %s\n", output_.Shown(reason).c_str());
  std::fflush(options_.err);
}

void HeadlessClient::StatusTextSet(const std::string& text) {
  if (json_) {
    // A bare status text has no message id, so its JSON event has no "id" and empty args.
    json_->Status(text, std::nullopt, {});
  } else {
    output_.Status(text);
  }
}

void HeadlessClient::StatusMessageSet(const std::string& text, MessageId id, const std::vector<std::string>& args) {
  if (json_) {
    json_->Status(text, id, args);
  } else {
    output_.Status(text);
  }
}

void HeadlessClient::ProgressSet(int percent) {
  if (json_) {
    json_->Progress(percent);
  } else {
    output_.Progress(percent);
  }
}

void HeadlessClient::TransferProgressSet(const TransferProgress& progress, const std::string& line) {
  if (json_) {
    // The JSON stream takes only the numbers; the worded line is used by the plain output.
    json_->Transfer(progress);
  } else {
    output_.Transfer(progress, line);
  }
}
