// Verifying and healing the main archive: PatchSession's --verify and
// --repair, kept apart from the pass.

#include <set>

#include "archive/FileArchiveSource.h"
#include "archive/MemoryArchiveFile.h"
#include "archive/WritableArchive.h"
#include "patchlist/PatchList.h"
#include "session/PatchFileKind.h"
#include "session/PatchSession.h"

#include "platform/FailureNote.h"
#include "transport/PatchTransport.h"

// Opens the archive anew through the main archive's I/O override and reads it only, so the check
// leaves mainArchive_'s own state alone. *opened separates an archive that could not be opened,
// which gives an empty list, from one with no damage.
std::vector<EntryCheck::Damage> PatchSession::VerifyArchive(ProgressSink* sink, bool* opened) {
  *opened = false;
  FileArchiveSource source;
  source.setIo(mainArchive_->file().ioOverride());
  if (!source.openForRead(config_.archiveFile)) {
    Warn("main archive " + config_.archiveFile + " cannot be opened");
    return {};
  }
  ArchiveFile archive;
  if (!archive.open(&source)) {
    Warn("main archive " + config_.archiveFile + " is not an archive");
    return {};
  }
  *opened = true;
  return EntryCheck::DamagedEntries(archive, sink);
}

PatchSession::RepairReport PatchSession::RepairArchive(ProgressSink* sink) {
  RepairReport report;
  // report.checked serves as the opened flag. When nothing is damaged, the function returns before
  // any network use.
  report.damaged = VerifyArchive(sink, &report.checked);
  if (!report.checked || report.damaged.empty()) return report;
  // A set, so a name reported damaged more than once is searched for only once.
  std::set<std::string> wanted;
  for (const EntryCheck::Damage& damage : report.damaged) wanted.insert(damage.name);
  // Used when the FTP connection fails: every damaged name is reported unrepaired.
  const auto giveUp = [&report, &wanted]() {
    report.unrepaired.assign(wanted.begin(), wanted.end());
    return report;
  };

  (void)transport_->OpenSession();
  (void)transport_->HttpFetch(config_.webHost.c_str(), config_.webDir.c_str(), config_.patchListFile.c_str());
  PatchList list;
  (void)list.Load(config_.patchListFile);
  SetStatusMessage(MessageId::kConnecting, "");
  ClearFailure();
  if (!transport_->ConnectFtp(config_.ftpHost.c_str())) {
    StopWithBox(MessageText(MessageId::kConnectCaption), MessageText(MessageId::kConnectFailed),
                Because(FtpPlace(""), "cannot connect"));
    return giveUp();
  }
  (void)transport_->ChangeDirectory(config_.ftpDir.c_str());
  (void)transport_->ListDirectory();

  // Newest first, and the patch registered first wins a name, so each
  // damaged entry is taken from the newest patch that holds it. A patch that
  // cannot be had ends the search, since an older copy could be out of date.
  mainArchive_->preferEarlierPatches();
  std::set<std::string> found;
  const auto& entries = list.entries();
  // index-- > 0 walks from the last entry down to index 0 without unsigned underflow. The walk
  // stops early once every wanted name has been found.
  for (size_t index = entries.size(); index-- > 0 && found.size() < wanted.size();) {
    const std::string& name = entries[index].fileName;
    if (!IsArchivePatchName(name)) continue;
    std::snprintf(currentFile_, sizeof currentFile_, "%s", name.c_str());
    ClearFailure();
    if (!transport_->IsListed(currentFile_) ||
        !(transport_->LoadLocalArchivePatch(currentFile_) || transport_->DownloadArchivePatch(currentFile_))) {
      SetStatusMessage(MessageId::kCannotObtain, currentFile_);
      Warn(Because(FtpPlace(name),
                   transport_->IsListed(currentFile_) ? "cannot be had" : "not in the server's listing") +
           "; older patches are not searched");
      break;
    }
    // Reads the entries of the most recently loaded patch to mark which wanted names it supplies.
    for (const ArchiveEntry& entry : loadedPatches_.back()->entries()) {
      if (wanted.count(entry.key.name) != 0) found.insert(entry.key.name);
    }
  }
  transport_->DisconnectFtp();
  transport_->CloseSession();

  // A name found in some patch counts as repaired for now. A failed merge below moves it back to
  // unrepaired.
  for (const std::string& name : wanted) {
    (found.count(name) != 0 ? report.repaired : report.unrepaired).push_back(name);
  }
  if (found.empty()) return report;

  SetStatusMessage(MessageId::kMerging, currentFile_);
  ClearFailure();
  bool merged = mainArchive_->openForUpdate(config_.archiveFile);
  if (merged) {
    // Cuts the pending entries down to the found names before merging.
    mainArchive_->keepPendingOnly(found);
    // The merge runs only when RoomFor accepts the growth it would cause.
    merged = RoomFor(mainArchive_->mergeGrowth(), config_.archiveFile) && mainArchive_->merge(&progressSink_);
  }
  // Closed whether the open or the merge succeeded or not.
  mainArchive_->closeForUpdate();
  if (!merged) {
    // No write-failure box is raised while outOfRoom_ is set.
    if (!outOfRoom_)
      StopWithBox(MessageText(MessageId::kWriteFailed), Because(config_.archiveFile, "cannot be updated"));
    report.unrepaired.insert(report.unrepaired.end(), report.repaired.begin(), report.repaired.end());
    report.repaired.clear();
  }
  return report;
}
