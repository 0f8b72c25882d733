#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/EntryCheck.h"
#include "archive/ProgressSink.h"
#include "platform/ByteRate.h"
#include "platform/ProcessLauncher.h"
#include "platform/StatusReporter.h"
#include "resources/strings/Language.h"
#include "session/ManifestCheck.h"
#include "session/MessageCatalog.h"
#include "session/ServiceConfig.h"
#include "session/SessionLink.h"
#include "session/StatusPanelState.h"
#include "transport/NetworkClient.h"

class EntryCheckScanner;
class FileIo;
class MemoryArchiveFile;
class PatchTransport;
class WritableArchive;

// The patch session: everything one patch pass needs, and the pass itself.
// Run() brings the game directory (the current directory) up to date from the
// patch servers of the selected service, stopping at the first failure with a
// status line or a message box that says why; after a finished pass
// finished() is true and the front end has been told to enable Start.
//
// Threads: Run and everything it calls run on one worker thread; the front end
// is reached only through the SessionLink. finished() and the status panel's
// readers may be called from any thread. LaunchGame runs on the front end's
// thread once finished() is true.
//
// Lifetime: the session owns the configuration, the network client, the
// transport, the message cache, the loaded archive patches and the main
// archive. A front end that closes while the pass still runs must not destroy
// the session under it: the global session (GlobalSession) is never destroyed.
class PatchSession final : public StatusReporter {
 public:
  // What a front end or a test may put in place of the compiled-in defaults.
  struct Setup {
    int32_t serviceType = kCompiledServiceType;
    int32_t region = kCompiledRegion;
    HostOverrides hosts = CompiledHostOverrides();
    std::unique_ptr<NetworkClient> network;     // null: the system's client
    std::unique_ptr<ProcessLauncher> launcher;  // null: the system's launcher
    // The file calls under the main archive and its compacted copy (not
    // owned; must outlive the session). Null: the operating system's.
    FileIo* fileIo = nullptr;
    Language language = ProcessLanguage();  // the catalog of the messages
    // The publisher's minisign public key; empty: no manifest is checked.
    std::string publisherKey = CompiledPublisherKey();
    // Free bytes on the file system holding a path, asked before a merge, a
    // compaction or an unpack. Null: the operating system's answer.
    std::function<std::optional<uint64_t>(const std::string& path)> freeBytes;
    // Bytes per second every transfer may receive on average; 0: no limit.
    uint64_t receiveRateLimit = ByteRate::FromEnvironment();
    // The pause before the first further attempt of a broken download (each
    // later one doubles it).
    std::chrono::milliseconds retryPause{1000};
  };

  // The compiled-in service, hosts, network and launcher.
  PatchSession();
  explicit PatchSession(Setup setup);
  ~PatchSession() override;
  PatchSession(const PatchSession&) = delete;
  PatchSession& operator=(const PatchSession&) = delete;

  // The front end. Set before the pass starts; null drops every status update
  // and answers every box with OK or No.
  void SetLink(SessionLink* link);

  // One patch pass, from the access check to enabling Start. Call once.
  void Run();

  // Opens the main archive and merges the archive patches loaded during the
  // pass into it. False when the archive cannot be opened or the merge fails.
  [[nodiscard]] bool MergePatchArchives();

  // Rewrites the main archive without wasted space into "tmpdata.dpk" and
  // renames that over the archive (then syncs the directory), so the archive
  // name always holds a complete archive. False when the compacted copy could
  // not be written; the archive is then untouched and still open.
  [[nodiscard]] bool CompactArchive();

  // The local patch level: 0 when the state file is missing or short.
  uint32_t ReadLocalState();
  // Records the patch level atomically; a failure is silent (the next pass
  // fetches the same patches again).
  void WriteLocalState(uint32_t level);

  // The main archive checked entry by entry (see EntryCheck). `opened` is
  // false, with the reason warned, when the archive cannot be opened or read
  // as one; `sink` (may be null) hears the entries checked.
  std::vector<EntryCheck::Damage> VerifyArchive(ProgressSink* sink, bool* opened);

  // What RepairArchive did.
  struct RepairReport {
    bool checked = false;  // the archive could be read and verified
    std::vector<EntryCheck::Damage> damaged;
    std::vector<std::string> repaired;    // damaged names replaced by a sound copy
    std::vector<std::string> unrepaired;  // damaged names no patch could heal
  };
  // Heals the damaged entries of the main archive: fetches the patch list and
  // the server's listing as a pass does, loads archive patches from the
  // newest down until every damaged name was found (or a patch cannot be
  // had), and merges the newest copy of each damaged name, nothing else. The
  // patch level is never changed.
  RepairReport RepairArchive(ProgressSink* sink);

  // Starts the game when the pass has finished; does nothing otherwise. A game
  // that cannot be started is not reported.
  void LaunchGame();

  // Makes the front end's notice view show `page` of the notice site.
  void ShowNotice(const std::string& page);

  // Whether a merged archive is worth the compaction question: more than a
  // fifth of the file and more than 20 MiB are free space.
  static bool CompactionWorthwhile(uint32_t wastedBytes, uint32_t fileSize);

  // StatusReporter, for the transport and the package unpacker.
  const char* MessageText(MessageId id) override;
  void SetStatusText(const std::string& text) override;
  // The front end learns the id and the name along with the text.
  void SetStatusMessage(MessageId id, std::string_view name) override;
  void SetProgress(float percent) override;
  // The status line "NAME - DONE/TOTAL" and the transfer's percentage.
  void ReportTransfer(const TransferProgress& progress) override;
  void ShowMessageBox(const std::string& caption, const std::string& text) override;
  bool RoomFor(uint64_t bytes, const std::string& path) override;

  bool finished() const { return finished_.load(std::memory_order_acquire); }
  // True from the start of Run until it returns.
  bool running() const { return running_.load(std::memory_order_acquire); }
  const ServiceConfig& config() const { return config_; }
  const char* currentFile() const { return currentFile_; }
  const StatusPanelState& statusPanel() const { return statusPanel_; }
  int32_t serviceType() const { return serviceType_; }
  int32_t region() const { return region_; }

  static constexpr uint32_t kCompactionMinimumWaste = 0x1400000;  // 20 MiB
  // Room kept free beyond what a merge, compaction or unpack may write.
  static constexpr uint64_t kDiskMargin = 16u << 20;
  static constexpr const char* kCompactedArchiveFile = "tmpdata.dpk";

  // True while a pass of this process writes kCompactedArchiveFile and has
  // not yet put it in place; safe to read in a signal handler. Only then is
  // a copy by that name this process's to remove on an interruption.
  static bool CompactionUnderWay() { return compactionUnderWay_.load(); }

 private:
  // The merge and the compaction report here; the window keeps showing
  // message 10 with progress 0 meanwhile, so the reports are not shown.
  class QuietProgressSink final : public ProgressSink {};

  SessionLink::BoxAnswer AskUser(const std::string& caption, const std::string& text, SessionLink::BoxButtons buttons);
  // `fetchFailure`: why the allow file could not be fetched, or empty.
  bool AccessGranted(const std::string& fetchFailure);
  // Shows a failed manifest check on the status line and in a box.
  void ReportManifestFailure(const ManifestCheck::Failure& failure);
  // Every file the pass will obtain is named by the manifest with the size
  // the FTP server lists; false after the failure is reported.
  bool PlannedFilesVerified(const std::vector<std::string>& names);
  // A package (or other file) on disk matches the manifest; false after the
  // failure is reported. The file is removed when it does not match.
  bool LocalFileVerified(const char* name);
  // Obtains and applies one patch file; false after the failure is reported.
  bool HandlePatchFile();
  // Whether every entry of a loaded archive patch inflates to its real size;
  // names each damaged entry in a warning. Entries `scanned` (may be null)
  // vouches for were inflated as the bytes arrived and are not again.
  bool ArchivePatchSound(const char* name, MemoryArchiveFile& patch, const EntryCheckScanner* scanned);
  // Checks the main archive and the game directory before the first download;
  // false after the box with the reason was shown.
  bool ReadyForDownloads();
  // The box a pass stops with (caption "Error" unless given): `text` from
  // the catalog, and why, for the front end to show below it.
  void StopWithBox(const std::string& text, const std::string& reason);
  void StopWithBox(const std::string& caption, const std::string& text, const std::string& reason);
  // Tells the front end once per pass why it stopped (later calls of the same
  // pass are dropped, so the first, nearest cause wins).
  void Stopped(const std::string& reason, SessionLink::StopShown shown);
  // "HOST:PORT DIR/FILE" of a file in the web folder or the FTP directory,
  // and the same with ": " and the noted cause (or `fallback`) appended.
  std::string WebPlace(const std::string& file) const;
  std::string FtpPlace(const std::string& file) const;
  static std::string Because(const std::string& place, const char* fallback);
  // The web folder's file `file` fetched; on failure the reason, else empty.
  std::string FetchWebFile(const std::string& file);
  // Tells the front end of something the user should know that is not shown
  // in the window (a level that could not be recorded, a stop's reason).
  void Warn(const std::string& text);
  void OfferCompactionAndRecord(uint32_t newLevel, bool* stopped);
  void Finish();

  std::function<std::optional<uint64_t>(const std::string& path)> freeBytes_;
  bool outOfRoom_ = false;      // a room check failed and its box was shown
  bool stopReported_ = false;   // the front end has been told why the pass stopped
  std::string listingFailure_;  // why the FTP directory could not be listed
  std::atomic<bool> finished_{false};
  std::atomic<bool> running_{false};
  static inline std::atomic<bool> compactionUnderWay_{false};
  static_assert(std::atomic<bool>::is_always_lock_free, "read in a signal handler");
  ServiceConfig config_;
  char currentFile_[256] = "0";
  std::unique_ptr<NetworkClient> network_;
  std::unique_ptr<ProcessLauncher> launcher_;
  MessageCatalog messages_;
  std::vector<std::unique_ptr<MemoryArchiveFile>> loadedPatches_;
  std::unique_ptr<WritableArchive> mainArchive_;
  std::unique_ptr<PatchTransport> transport_;
  StatusPanelState statusPanel_;
  int32_t serviceType_;
  int32_t region_;
  SessionLink* link_ = nullptr;
  QuietProgressSink progressSink_;
  std::unique_ptr<ManifestCheck> manifest_;
  // The last archive patch the manifest rejected during a load or download.
  std::optional<ManifestCheck::Failure> rejectedPatch_;
};

// The process-wide session of the window front end, made on first use with
// the compiled-in service and never destroyed, so a pass still running when
// the window closes never finds its session gone.
PatchSession& GlobalSession();
