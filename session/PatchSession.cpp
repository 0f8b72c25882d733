#include "session/PatchSession.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "archive/ArchiveNameText.h"
#include "archive/EntryCheck.h"
#include "archive/MemoryArchiveFile.h"
#include "archive/WritableArchive.h"
#include "package/PackageUnpacker.h"
#include "patchlist/PatchList.h"
#include "platform/AtomicFile.h"
#include "platform/FailureNote.h"
#include "platform/FileNames.h"
#include "platform/FileRead.h"
#include "platform/FreeSpace.h"
#include "platform/StatusText.h"
#include "platform/TraceHook.h"
#include "platform/Utf8ByteOrderMark.h"
#include "session/LocalStateFile.h"
#include "session/PatchFileKind.h"
#include "session/PreflightCheck.h"
#include "session/WebLinks.h"
#include "transport/PatchTransport.h"
#include "transport/SystemNetworkClient.h"

namespace {

constexpr const char* kAccessErrorText = "webfolder access error[check the web folder limit]";
constexpr const char* kAccessErrorCaption = "Morvane";
constexpr const char* kErrorCaption = "Error";
constexpr uint8_t kDenyMark[4] = {'d', 'e', 'n', 'y'};
constexpr const char* kHttpPort = "80";
constexpr const char* kFtpPort = "21";

// "host:port" of a configured "host" or "host:port".
std::string WithPort(const std::string& host, const char* defaultPort) {
  const size_t colon = host.rfind(':');
  const size_t bracket = host.rfind(']');
  const bool hasPort = colon != std::string::npos && (bracket == std::string::npos || colon > bracket);
  return hasPort ? host : host + ":" + defaultPort;
}

// Why a manifest check failed, in a few words for the stop reason.
const char* ManifestWords(MessageId message) {
  switch (message) {
    case MessageId::kManifestNotFetched:
      return "the signed manifest cannot be fetched";
    case MessageId::kManifestBadSignature:
      return "the manifest's signature does not verify";
    case MessageId::kManifestOtherKey:
      return "the manifest is signed with a key this client does not trust";
    case MessageId::kManifestListMismatch:
      return "the patch list differs from the signed manifest";
    case MessageId::kManifestRollback:
      return "the manifest is older than the one accepted before";
    case MessageId::kManifestMissingFile:
      return "not named by the signed manifest";
    case MessageId::kManifestFileMismatch:
      return "size or SHA-256 differs from the signed manifest";
    case MessageId::kManifestMalformed:
      return "the signed manifest cannot be read";
    case MessageId::kManifestSerialFile:
      return "the accepted manifest serial cannot be read or recorded";
    default:
      return "the signed manifest check failed";
  }
}

}  // namespace

PatchSession::PatchSession() : PatchSession(Setup{}) {}

PatchSession::PatchSession(Setup setup)
    : config_(SelectServiceConfig(setup.serviceType, setup.region)),
      network_(std::move(setup.network)),
      launcher_(std::move(setup.launcher)),
      messages_(StringLoaderFor(setup.language)),
      mainArchive_(std::make_unique<WritableArchive>()),
      serviceType_(setup.serviceType),
      region_(setup.region) {
  freeBytes_ = std::move(setup.freeBytes);
  if (!freeBytes_) freeBytes_ = AvailableBytes;
  ApplyHostOverrides(config_, setup.hosts);
  mainArchive_->file().setIo(setup.fileIo);
  if (!network_) network_ = MakeSystemNetworkClient();
  if (!launcher_) launcher_ = MakeSystemProcessLauncher();
  network_->SetReceiveRateLimit(setup.receiveRateLimit);
  transport_ = std::make_unique<PatchTransport>(*network_, *this, loadedPatches_, *mainArchive_);
  transport_->SetRetryPause(setup.retryPause);
  transport_->SetFreeSpaceProbe(freeBytes_);
  // The last accepted manifest serial is kept beside the state file.
  manifest_ = std::make_unique<ManifestCheck>(std::move(setup.publisherKey), config_.stateFile + ".serial");
  if (manifest_->enabled()) {
    transport_->SetContentCheck([this](const char* name, const uint8_t* data, size_t size) {
      rejectedPatch_ = manifest_->CheckBytes(name, data, size);
      return !rejectedPatch_;
    });
  }
  transport_->SetArchivePatchCheck(
      [this](const char* name, MemoryArchiveFile& patch, const EntryCheckScanner* scanned) {
        return ArchivePatchSound(name, patch, scanned);
      });
}

PatchSession::~PatchSession() = default;

void PatchSession::SetLink(SessionLink* link) {
  link_ = link;
  statusPanel_.SetLink(link);
}

// ---------------------------------------------------------------------------
// Telling the user

const char* PatchSession::MessageText(MessageId id) { return messages_.Get(static_cast<uint32_t>(id)); }

void PatchSession::SetStatusText(const std::string& text) { statusPanel_.SetText(FitText(text, kStatusTextBytes)); }

void PatchSession::SetStatusMessage(MessageId id, std::string_view name) {
  const char* text = MessageText(id);
  // The name is an argument only where the text has a place for it.
  std::vector<std::string> args;
  if (std::strstr(text, "%s") != nullptr) args.emplace_back(name);
  statusPanel_.SetMessageText(StatusTextWithName(text, name), id, args);
}

void PatchSession::SetProgress(float percent) { statusPanel_.SetProgress(percent); }

void PatchSession::ReportTransfer(const TransferProgress& progress) {
  // The line is worded here, once; the front end gets the numbers with it.
  statusPanel_.SetTransferText(progress, TransferStatusLine(progress));
  statusPanel_.SetProgress(progress.Percent());
}

void PatchSession::ShowMessageBox(const std::string& caption, const std::string& text) {
  (void)AskUser(caption, text, SessionLink::BoxButtons::Ok);
}

SessionLink::BoxAnswer PatchSession::AskUser(const std::string& caption, const std::string& text,
                                             SessionLink::BoxButtons buttons) {
  if (link_ == nullptr) {
    return buttons == SessionLink::BoxButtons::YesNo ? SessionLink::BoxAnswer::No : SessionLink::BoxAnswer::Ok;
  }
  return link_->ShowMessageBox(caption, FitText(text, kBoxTextBytes), buttons);
}

bool PatchSession::RoomFor(uint64_t bytes, const std::string& path) {
  // The file system is asked through the directory, which exists even when
  // the file does not yet.
  const size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::optional<uint64_t> available = freeBytes_(directory);
  if (!available) return true;  // a file system that cannot say is not refused
  const uint64_t needed = bytes + kDiskMargin;
  if (*available >= needed) return true;
  outOfRoom_ = true;
  StopWithBox(
      std::string(MessageText(MessageId::kDiskSpaceShort)) + "\n" + MessageText(MessageId::kDiskSpaceAdvice),
      path + ": no space left: " + std::to_string(needed) + " bytes needed, " + std::to_string(*available) + " free");
  return false;
}

void PatchSession::ShowNotice(const std::string& page) {
  if (link_ != nullptr) link_->NavigateNotice(NoticeUrl(config_, page));
}

// ---------------------------------------------------------------------------
// Local state and launch

uint32_t PatchSession::ReadLocalState() {
  std::string problem;
  const uint32_t level = ReadLocalStateFile(config_.stateFile, &problem);
  if (!problem.empty()) {
    Warn("patch level file " + config_.stateFile + " " + problem + "; every patch is fetched again");
  }
  return level;
}

void PatchSession::WriteLocalState(uint32_t level) {
  if (!WriteLocalStateFile(config_.stateFile, level)) {
    const int error = errno;
    // The pass still finishes; the next one fetches the same patches again.
    Warn("patch level " + std::to_string(level) + " not recorded in " + config_.stateFile + ": " +
         std::strerror(error) + "; the next run fetches the same patches again");
  }
}

void PatchSession::LaunchGame() {
  if (!finished()) return;
  // A game that cannot be started leaves no message; the client closes anyway.
  (void)launcher_->Launch(config_.launchCommand);
}

// ---------------------------------------------------------------------------
// Archive steps

bool PatchSession::MergePatchArchives() {
  SetProgress(0.0f);
  SetStatusMessage(MessageId::kMerging, currentFile_);
  if (!mainArchive_->openForUpdate(config_.archiveFile)) return false;
  if (!RoomFor(mainArchive_->mergeGrowth(), config_.archiveFile)) return false;
  return mainArchive_->merge(&progressSink_);
}

bool PatchSession::CompactArchive() {
  // A copy left by an interrupted compaction may be longer than the new one;
  // start from nothing so no stale bytes trail the new table.
  RemoveFile(kCompactedArchiveFile);
  if (!RoomFor(mainArchive_->compactedSize(), kCompactedArchiveFile)) return false;
  // From here until the rename the copy is this process's own: an
  // interruption meanwhile may remove it (CompactionUnderWay).
  struct UnderWay {
    UnderWay() { compactionUnderWay_.store(true); }
    ~UnderWay() { compactionUnderWay_.store(false); }
  } underWay;
  if (!mainArchive_->compactInto(kCompactedArchiveFile, &progressSink_)) return false;
  mainArchive_->closeForUpdate();
  // The rename replaces the archive in one step: at every moment the name
  // holds either the merged archive or the compacted one. Should it fail, the
  // merged archive stays in force, which is complete as well.
  if (!ReplaceFileAtomically(kCompactedArchiveFile, config_.archiveFile)) {
    TraceHook("compacted archive not put in place of '%s'", config_.archiveFile.c_str());
  }
  return true;
}

bool PatchSession::CompactionWorthwhile(uint32_t wastedBytes, uint32_t fileSize) {
  return static_cast<uint64_t>(wastedBytes) * 5 > fileSize && wastedBytes > kCompactionMinimumWaste;
}

// ---------------------------------------------------------------------------
// The pass

bool PatchSession::AccessGranted(const std::string& fetchFailure) {
  std::vector<uint8_t> head;
  // Room for a byte-order mark before the mark that counts: a "deny" saved
  // with one still denies.
  const ReadHeadResult read =
      ReadFileHead(config_.allowFile, sizeof Utf8ByteOrderMark::kBytes + sizeof kDenyMark, &head);
  const int readError = errno;
  // Where the fetch failed, that is the cause; the local copy only shows it.
  const std::string why = fetchFailure.empty() ? config_.allowFile : fetchFailure + "; " + config_.allowFile;
  if (read == ReadHeadResult::kCannotOpen) {
    // The window shows no text here; the reason is all there is.
    Stopped(why + ": " + ErrnoReason(readError), SessionLink::StopShown::kNothing);
    return false;
  }
  head.erase(head.begin(),
             head.begin() + static_cast<std::ptrdiff_t>(Utf8ByteOrderMark::Length(head.data(), head.size())));
  if (read == ReadHeadResult::kFailed || head.size() < sizeof kDenyMark) {
    StopWithBox(kAccessErrorCaption, kAccessErrorText,
                read == ReadHeadResult::kFailed ? why + ": " + ErrnoReason(readError)
                                                : why + ": " + std::to_string(head.size()) + " bytes, " +
                                                      std::to_string(sizeof kDenyMark) + " needed");
    return false;
  }
  if (std::memcmp(head.data(), kDenyMark, sizeof kDenyMark) == 0) {
    ShowNotice(config_.closedPage);
    SetProgress(100.0f);
    Stopped(WebPlace(config_.allowFile) + ": the service is closed (the allow file says deny)",
            SessionLink::StopShown::kNotice);
    return false;
  }
  if (!fetchFailure.empty()) Warn(fetchFailure + "; the local copy is used");
  return true;
}

std::string PatchSession::WebPlace(const std::string& file) const {
  return WithPort(config_.webHost, kHttpPort) + " " + config_.webDir + "/" + file;
}

std::string PatchSession::FtpPlace(const std::string& file) const {
  std::string place = WithPort(config_.ftpHost, kFtpPort);
  if (file.empty()) return place;
  return place + " " + config_.ftpDir + (config_.ftpDir.empty() || config_.ftpDir.back() == '/' ? "" : "/") + file;
}

std::string PatchSession::Because(const std::string& place, const char* fallback) {
  return place + ": " + (LastFailure().empty() ? std::string(fallback) : LastFailure());
}

std::string PatchSession::FetchWebFile(const std::string& file) {
  ClearFailure();
  if (transport_->HttpFetch(config_.webHost.c_str(), config_.webDir.c_str(), file.c_str())) return {};
  return Because(WebPlace(file), "cannot be fetched");
}

void PatchSession::ReportManifestFailure(const ManifestCheck::Failure& failure) {
  SetStatusMessage(failure.message, failure.file);
  StopWithBox(MessageText(MessageId::kManifestCaption), StatusTextWithName(MessageText(failure.message), failure.file),
              failure.file + ": " + ManifestWords(failure.message));
}

bool PatchSession::PlannedFilesVerified(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    auto listed = transport_->listing().find(name);
    if (listed == transport_->listing().end()) continue;  // reported as not listed when reached
    if (auto failure = manifest_->CheckPlanned(name, listed->second)) {
      ReportManifestFailure(*failure);
      return false;
    }
  }
  return true;
}

bool PatchSession::LocalFileVerified(const char* name) {
  if (auto failure = manifest_->CheckFile(name)) {
    RemoveFile(name);
    ReportManifestFailure(*failure);
    return false;
  }
  return true;
}

bool PatchSession::HandlePatchFile() {
  const char* name = currentFile_;
  if (!transport_->IsListed(name)) {
    SetStatusMessage(MessageId::kCannotObtain, name);
    Stopped(FtpPlace(name) + ": not in the server's listing" +
                (listingFailure_.empty() ? "" : " (the listing failed: " + listingFailure_ + ")"),
            SessionLink::StopShown::kStatus);
    return false;
  }
  if (IsArchivePatchName(name)) {
    if (transport_->LoadLocalArchivePatch(name)) return true;
    // A local copy the manifest rejects is only a stale cache: download.
    rejectedPatch_.reset();
    ClearFailure();
    if (transport_->DownloadArchivePatch(name)) return true;
    if (rejectedPatch_) {
      ReportManifestFailure(*rejectedPatch_);
      return false;
    }
    SetStatusMessage(MessageId::kCannotObtain, name);
    Stopped(Because(FtpPlace(name), "cannot be downloaded"), SessionLink::StopShown::kStatus);
    return false;
  }
  IntermediateFile intermediate = IntermediateFile::kKeep;
  // A local copy the manifest rejects is dropped and downloaded again.
  if (!transport_->HasCompleteLocalCopy(name) || (manifest_->enabled() && manifest_->CheckFile(name))) {
    ClearFailure();
    if (!transport_->DownloadToFile(name)) {
      SetStatusMessage(MessageId::kCannotObtain, name);
      Stopped(Because(FtpPlace(name), "cannot be downloaded"), SessionLink::StopShown::kStatus);
      return false;
    }
    if (!LocalFileVerified(name)) return false;
    intermediate = IntermediateFile::kRemove;
  }
  ClearFailure();
  PackageUnpacker unpacker(*this);
  if (!unpacker.Apply(name, intermediate)) {
    SetStatusMessage(MessageId::kCannotApply, name);
    Stopped(Because(name, "cannot be applied"), SessionLink::StopShown::kStatus);
    return false;
  }
  return true;
}

bool PatchSession::ArchivePatchSound(const char* name, MemoryArchiveFile& patch, const EntryCheckScanner* scanned) {
  // A damaged entry would be merged and the level recorded, and the damage
  // never fetched again: every entry is inflated before the patch counts.
  // What the scan left is shared among the processors; the patch is in
  // memory, so its entries may be read from several threads at once.
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  const std::vector<EntryCheck::Damage> damaged = EntryCheck::DamagedEntriesShared(patch, threads, nullptr, scanned);
  for (const EntryCheck::Damage& damage : damaged) {
    Warn(std::string(name) + ": entry " + ArchiveNameText(damage.name) + " is damaged: " + damage.problem);
  }
  return damaged.empty();
}

bool PatchSession::ReadyForDownloads() {
  const std::string reason = CheckBeforeDownloads(".", config_.archiveFile, mainArchive_->file().ioOverride());
  if (reason.empty()) return true;
  StopWithBox(MessageText(MessageId::kWriteFailed), reason);
  return false;
}

void PatchSession::StopWithBox(const std::string& text, const std::string& reason) {
  StopWithBox(kErrorCaption, text, reason);
}

void PatchSession::StopWithBox(const std::string& caption, const std::string& text, const std::string& reason) {
  if (link_ != nullptr) link_->ShowStopBox(caption, FitText(text, kBoxTextBytes), FitText(reason, kBoxTextBytes));
  Stopped(reason, SessionLink::StopShown::kBox);
}

void PatchSession::Stopped(const std::string& reason, SessionLink::StopShown shown) {
  if (stopReported_) return;
  stopReported_ = true;
  TraceHook("stopped: %s", reason.c_str());
  if (link_ != nullptr) link_->PassStopped(reason, shown);
}

void PatchSession::Warn(const std::string& text) {
  TraceHook("%s", text.c_str());
  if (link_ != nullptr) link_->Warning(text);
}

void PatchSession::OfferCompactionAndRecord(uint32_t newLevel, bool* stopped) {
  *stopped = false;
  uint32_t size = mainArchive_->file().size();
  uint32_t wasted = mainArchive_->wastedBytes();
  if (CompactionWorthwhile(wasted, size)) {
    SessionLink::BoxAnswer answer =
        AskUser(kErrorCaption, MessageText(MessageId::kCompactQuestion), SessionLink::BoxButtons::YesNo);
    ClearFailure();
    if (answer == SessionLink::BoxAnswer::Yes && !CompactArchive()) {
      if (!outOfRoom_) {
        StopWithBox(MessageText(MessageId::kWriteFailed), Because(kCompactedArchiveFile, "cannot be written"));
      }
      *stopped = true;
      return;
    }
  }
  WriteLocalState(newLevel);
  SetProgress(100.0f);
}

void PatchSession::Finish() {
  transport_->CloseSession();
  finished_.store(true, std::memory_order_release);
  if (link_ != nullptr) link_->EnableStart();
  SetStatusMessage(MessageId::kFinished, "");
}

void PatchSession::Run() {
  running_.store(true, std::memory_order_release);
  struct RunningFlag {
    std::atomic<bool>& flag;
    ~RunningFlag() { flag.store(false, std::memory_order_release); }
  } runningFlag{running_};

  // A compacted copy left by an interrupted pass is never complete enough
  // to use; it only takes disk space. One that another pass is writing right
  // now (a second client started in the same folder) is left to it.
  if (RemoveWhileArchiveFree(config_.archiveFile, kCompactedArchiveFile, mainArchive_->file().ioOverride())) {
    Warn(std::string("removed the unfinished ") + kCompactedArchiveFile);
  }

  (void)transport_->OpenSession();

  if (!AccessGranted(FetchWebFile(config_.allowFile))) return;

  ShowNotice(config_.noticePage);

  // The pass goes on with whatever copy of the list is here (none: nothing
  // to fetch), but the user learns that it may be stale.
  const std::string listFailure = FetchWebFile(config_.patchListFile);
  if (!listFailure.empty()) Warn(listFailure);
  if (auto failure = manifest_->Establish(*transport_, config_)) {
    ReportManifestFailure(*failure);
    return;
  }
  PatchList list;
  (void)list.Load(config_.patchListFile);

  uint32_t local = ReadLocalState();
  uint32_t newest = static_cast<uint32_t>(list.maxNumber());
  if (local >= newest) {
    Finish();
    return;
  }

  if (!ReadyForDownloads()) return;

  SetStatusMessage(MessageId::kConnecting, "");
  ClearFailure();
  if (!transport_->ConnectFtp(config_.ftpHost.c_str())) {
    StopWithBox(MessageText(MessageId::kConnectCaption), MessageText(MessageId::kConnectFailed),
                Because(FtpPlace(""), "cannot connect"));
    return;
  }
  // Neither result stops the pass; a file then found missing says why.
  ClearFailure();
  if (!transport_->ChangeDirectory(config_.ftpDir.c_str())) {
    listingFailure_ = Because(FtpPlace("") + " " + config_.ftpDir, "the directory cannot be entered");
  } else {
    ClearFailure();
    if (transport_->ListDirectory() == 0 && !LastFailure().empty()) listingFailure_ = LastFailure();
  }

  const auto& entries = list.entries();
  if (manifest_->enabled()) {
    std::vector<std::string> planned;
    for (size_t index = list.FirstAfter(local); index < entries.size(); ++index) {
      planned.push_back(entries[index].fileName);
    }
    if (!PlannedFilesVerified(planned)) return;
  }
  for (size_t index = list.FirstAfter(local); index < entries.size(); ++index) {
    std::snprintf(currentFile_, sizeof currentFile_, "%s", entries[index].fileName.c_str());
    if (!HandlePatchFile()) return;
  }

  transport_->DisconnectFtp();
  SetStatusMessage(MessageId::kDownloadsDone, "");
  uint32_t newLevel = newest;

  ClearFailure();
  if (!MergePatchArchives()) {
    if (!outOfRoom_) {
      StopWithBox(MessageText(MessageId::kWriteFailed), Because(config_.archiveFile, "cannot be updated"));
    }
    return;
  }
  bool stopped = false;
  OfferCompactionAndRecord(newLevel, &stopped);
  if (stopped) return;
  Finish();
}

// ---------------------------------------------------------------------------

PatchSession& GlobalSession() {
  // Deliberately never destroyed: the worker may still be inside a pass when
  // the process ends.
  static PatchSession* session = new PatchSession();
  return *session;
}
