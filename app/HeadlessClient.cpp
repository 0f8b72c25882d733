#include "app/HeadlessClient.h"

#include "platform/PosixProcessLauncher.h"
#include "session/PatchSession.h"
#include "transport/NetworkClient.h"

namespace {

// Prints the command line, then starts the game as the window would.
class PrintingLauncher final : public ProcessLauncher {
 public:
  explicit PrintingLauncher(HeadlessOutput& output) : output_(output) {}
  bool Launch(const std::string& commandLine) override {
    output_.Line("launch: " + commandLine);
    return real_.Launch(commandLine);
  }

 private:
  HeadlessOutput& output_;
  PosixProcessLauncher real_;
};

// Shows how far a check of the archive has come, on a terminal only.
class CheckProgress final : public ProgressSink {
 public:
  CheckProgress(HeadlessOutput& output, bool shown) : output_(output), shown_(shown) {}
  void progress(uint32_t done, uint32_t total) override {
    if (!shown_ || total == 0) return;
    const int percent = static_cast<int>(static_cast<uint64_t>(done) * 100 / total);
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

HeadlessClient::HeadlessClient(Options options, std::FILE* out, std::FILE* in)
    : options_(std::move(options)), in_(in), output_(out, options_.outIsTerminal) {
  output_.SetCharset(std::move(options_.charset));
  PatchSession::Setup setup;
  setup.hosts = options_.hosts;
  setup.publisherKey = options_.publisherKey;
  setup.network = std::move(options_.network);
  setup.launcher = std::make_unique<PrintingLauncher>(output_);
  if (options_.receiveRateLimit) setup.receiveRateLimit = *options_.receiveRateLimit;
  if (options_.retryPause) setup.retryPause = *options_.retryPause;
  session_ = std::make_unique<PatchSession>(std::move(setup));
  session_->SetLink(this);
}

HeadlessClient::~HeadlessClient() = default;

int HeadlessClient::Run() {
  if (options_.task == Task::kVerify) return RunVerify();
  if (options_.task == Task::kRepair) return RunRepair();
  session_->Run();
  bool finished = session_->finished();
  if (finished && options_.launch) session_->LaunchGame();
  output_.Flush();
  return finished ? 0 : 1;
}

int HeadlessClient::RunVerify() {
  CheckProgress progress(output_, options_.outIsTerminal);
  output_.Status("verifying " + session_->config().archiveFile);
  bool opened = false;
  const std::vector<EntryCheck::Damage> damaged = session_->VerifyArchive(&progress, &opened);
  for (const EntryCheck::Damage& damage : damaged) output_.Line("damaged: " + damage.name + ": " + damage.problem);
  if (opened) output_.Line("verify: " + std::to_string(damaged.size()) + " damaged entries");
  output_.Flush();
  return opened && damaged.empty() ? 0 : 1;
}

int HeadlessClient::RunRepair() {
  CheckProgress progress(output_, options_.outIsTerminal);
  output_.Status("verifying " + session_->config().archiveFile);
  const PatchSession::RepairReport report = session_->RepairArchive(&progress);
  for (const EntryCheck::Damage& damage : report.damaged)
    output_.Line("damaged: " + damage.name + ": " + damage.problem);
  for (const std::string& name : report.repaired) output_.Line("repaired: " + name);
  for (const std::string& name : report.unrepaired) output_.Line("not repaired: " + name);
  if (report.checked) {
    output_.Line("repair: " + std::to_string(report.repaired.size()) + " repaired, " +
                 std::to_string(report.unrepaired.size()) + " not repaired");
  }
  output_.Flush();
  return report.checked && report.unrepaired.empty() ? 0 : 1;
}

void HeadlessClient::EnableStart() { output_.Line("start: enabled"); }

void HeadlessClient::NavigateNotice(const std::string& url) { output_.Line("notice: " + url); }

SessionLink::BoxAnswer HeadlessClient::ShowMessageBox(const std::string& caption, const std::string& text,
                                                      BoxButtons buttons) {
  if (buttons == BoxButtons::Ok) {
    output_.Line("box: " + caption + " | " + text);
    return BoxAnswer::Ok;
  }
  bool yes = false;
  switch (options_.compact) {
    case CompactAnswer::Yes:
      yes = true;
      output_.Line("question: " + caption + " | " + text);
      break;
    case CompactAnswer::No:
      output_.Line("question: " + caption + " | " + text);
      break;
    case CompactAnswer::Ask:
      if (options_.inIsTerminal && in_ != nullptr) {
        yes = AskOnTerminal(caption, text);
      } else {
        output_.Line("question: " + caption + " | " + text);
      }
      break;
  }
  output_.Line(yes ? "answer: yes" : "answer: no");
  return yes ? BoxAnswer::Yes : BoxAnswer::No;
}

bool HeadlessClient::AskOnTerminal(const std::string& caption, const std::string& text) {
  output_.Line("question: " + caption + " | " + text + " [y/N]");
  char reply[64] = {};
  if (std::fgets(reply, sizeof reply, in_) == nullptr) return false;
  return reply[0] == 'y' || reply[0] == 'Y';
}

void HeadlessClient::Warning(const std::string& text) {
  if (options_.err == nullptr) return;
  std::fprintf(options_.err, "warning: %s\n", text.c_str());
  std::fflush(options_.err);
}

void HeadlessClient::StatusTextSet(const std::string& text) { output_.Status(text); }

void HeadlessClient::ProgressSet(int percent) { output_.Progress(percent); }

void HeadlessClient::TransferProgressSet(const TransferProgress& progress, const std::string& line) {
  output_.Transfer(progress, line);
}
