#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "transport/NetworkClient.h"

class EntryCheckScanner;
class MemoryArchiveFile;
class StatusReporter;
class WritableArchive;

// Remote file name to size, ordered byte by byte and case-sensitively.
using RemoteListing = std::map<std::string, uint32_t>;

// The transport part of the patch pass: the internet session, the FTP patch
// directory and the HTTP fetches of the web folder. It reports progress through
// `reporter`: the "starting download" message, then the numbers of every piece
// (name, bytes so far, bytes expected), which the reporter words. It never
// shows a box; the session words every failure.
//
// Names passed in are plain file names as they stand in the patch list; local
// files are written in the current directory (the game directory). A name that
// is empty, "." or "..", or that contains '/' or '\', is refused by every
// operation that writes a local file, so nothing lands outside that directory.
//
// Not thread-safe: the patch worker thread is the only caller. The network
// client, the reporter, the list of loaded patches and the main archive are
// borrowed and must outlive the transport.
class PatchTransport {
 public:
  // Piece sizes of the transfers. The transfer's numbers are reported after
  // the first piece, the last one, and any piece that comes kReportBytes or
  // kReportInterval after the previous report: a slow link shows every piece,
  // while a fast one is not held up by hundreds of thousands of status lines
  // a second that nobody could read.
  static constexpr size_t kFilePieceSize = 1024;
  static constexpr size_t kArchivePieceSize = 4096;
  static constexpr size_t kLocalReadPieceSize = 10240;
  static constexpr size_t kHttpPieceSize = 1024;
  static constexpr uint64_t kReportBytes = 64u << 10;
  static constexpr std::chrono::milliseconds kReportInterval{50};

  // A transfer that breaks is resumed from the byte where it stopped, up to
  // this many further times per file, after a pause that starts at
  // SetRetryPause's (1 s by default) and doubles each time.
  static constexpr int kResumeAttempts = 3;
  // Nothing received for this long puts "waiting for the server" on the
  // status line.
  static constexpr std::chrono::milliseconds kQuietNotice{5000};

  // Asked about every archive patch's bytes, loaded or downloaded, before
  // they are opened and registered; false rejects them (nothing is
  // registered and the load or download fails).
  using ContentCheck = std::function<bool(const char* name, const uint8_t* data, size_t size)>;

  PatchTransport(NetworkClient& net, StatusReporter& reporter,
                 std::vector<std::unique_ptr<MemoryArchiveFile>>& loadedPatches, WritableArchive& mainArchive);
  ~PatchTransport();
  PatchTransport(const PatchTransport&) = delete;
  PatchTransport& operator=(const PatchTransport&) = delete;

  // Asked about every archive patch once it is opened and before it is
  // registered with the main archive; false refuses the patch (the load or
  // download then fails). `scanned` holds what was checked of its entries
  // while its bytes came in (EntryCheckScanner); it is null when nothing was.
  using ArchivePatchCheck =
      std::function<bool(const char* name, MemoryArchiveFile& patch, const EntryCheckScanner* scanned)>;
  void SetArchivePatchCheck(ArchivePatchCheck check) { patchCheck_ = std::move(check); }

  // Opens the internet session; false when it cannot be had (every later
  // operation then fails in its turn).
  bool OpenSession();
  // Closes the session and any FTP connection.
  void CloseSession();

  // Connects to the FTP patch host ("host" or "host:port", port 21 by default)
  // and logs in anonymously. True once the login was accepted.
  bool ConnectFtp(const char* host);
  void DisconnectFtp();

  // False when not connected or when the server refuses the directory.
  bool ChangeDirectory(const char* directory);

  // Rebuilds the listing from the current FTP directory and returns the number
  // of names in it. Without a connection it returns 0 and leaves the listing as
  // it was; when the server cannot list, the listing is left empty. A name
  // reported twice keeps the later size; sizes are the low 32 bits.
  uint32_t ListDirectory();
  const RemoteListing& listing() const { return listing_; }
  // Exact, case-sensitive lookup; never changes the listing.
  bool IsListed(const char* name) const;

  // Downloads the remote file into a local file of the same name. A local
  // file shorter than the listed size (left by an earlier pass) is taken as
  // the start of the file and the rest is asked for; any other is replaced
  // from the first byte. A transfer that breaks is resumed (see
  // kResumeAttempts); when the server cannot resume, the file is downloaded
  // again from the start. True only when the transfer ran to its end and the
  // file has exactly the listed size; otherwise false, and whatever arrived
  // stays on disk for the next pass to resume. False without a connection or
  // when the name is not listed, before any status is reported.
  bool DownloadToFile(const char* name);

  // True when a local file of that name exists, can be opened for reading and
  // has exactly the listed size (0 for a name that is not listed).
  bool HasCompleteLocalCopy(const char* name);

  // Reads a complete local copy (exactly the listed size) into memory, opens it
  // as an archive, appends it to the loaded patches and registers it with the
  // main archive. On any failure nothing is appended or registered. With an
  // archive patch check set, its entries are inflated as the bytes come in
  // (EntryCheckScanner) here and in DownloadArchivePatch, so the check has
  // little left to do once they are all in.
  bool LoadLocalArchivePatch(const char* name);

  // The same, with the bytes taken straight from the FTP server into memory
  // (never to disk). A transfer that breaks is resumed as DownloadToFile's
  // is. Fails, with nothing appended or registered, when not connected, when
  // the name is not listed, when the transfer cannot be completed within the
  // attempts, when it delivers fewer bytes than listed, or as soon as it
  // delivers more (the transfer is then abandoned), and when the bytes are not
  // a valid archive.
  bool DownloadArchivePatch(const char* name);

  // Fetches "http://<host><directory>/<file>" into the local file `file`. The
  // body goes to a temporary file that replaces the local file only once the
  // whole body has arrived and it matches the response's Content-Length, so a
  // broken or partial transfer never replaces the previous copy. A response
  // without Content-Length is not stored. A response with an error status
  // (not 2xx) but a Content-Length is still stored in place of the local file,
  // as the web folder's servers answer that way and the session reads whatever
  // copy is there; the result is then false. True only for a 2xx response
  // stored completely.
  bool HttpFetch(const char* host, const char* directory, const char* file);

  // Replaces the archive patch check (none by default).
  void SetContentCheck(ContentCheck check) { contentCheck_ = std::move(check); }

  // The pause before the first further attempt of a broken transfer.
  void SetRetryPause(std::chrono::milliseconds pause) { retryPause_ = pause; }

  // The bytes that may still be written on the file system that holds a
  // directory; nullopt when it cannot say. A file whose size is known before
  // its first byte (the listing's size, an HTTP Content-Length) and that
  // would not fit is refused before anything is written, instead of filling
  // the disk and failing then. The system's answer by default.
  using FreeSpaceProbe = std::function<std::optional<uint64_t>(const std::string& directory)>;
  void SetFreeSpaceProbe(FreeSpaceProbe probe);

 private:
  // Called when a resumed transfer has to start again from byte 0: drops
  // what was received so far. False when that cannot be done.
  using Restart = std::function<bool()>;
  // Runs the transfer of `name` until `*total` reaches `expected`, resuming
  // after breaks. `sink` stores each piece and adds it to `*total`. True when
  // the server ended the transfer with `*total` at or beyond `expected`
  // (callers compare); false when it could not be completed.
  bool RetrieveResuming(const char* name, uint64_t expected, size_t pieceSize, uint64_t* total,
                        const NetworkClient::PieceSink& sink, const Restart& restart);
  // Whether `bytes` more can be written beside the file `path`; notes the
  // failure when not.
  bool RoomForFile(const std::string& path, uint64_t bytes);
  // Makes the FTP connection again after it was lost, with the host and
  // directory of the last ConnectFtp and ChangeDirectory.
  bool Reconnect();
  bool ContentAccepted(const char* name, MemoryArchiveFile& patch) const;
  // Reports where a transfer stands, paced as kReportBytes says. StartReports
  // begins a transfer: its first piece is always reported.
  void StartReports();
  void ReportPiece(const char* name, uint64_t total, uint64_t expected);
  uint32_t ListedSize(const char* name) const;

  NetworkClient& net_;
  StatusReporter& reporter_;
  std::vector<std::unique_ptr<MemoryArchiveFile>>& loadedPatches_;
  ArchivePatchCheck patchCheck_;
  WritableArchive& mainArchive_;
  bool sessionOpen_ = false;
  RemoteListing listing_;
  ContentCheck contentCheck_;
  std::chrono::milliseconds retryPause_{1000};
  FreeSpaceProbe freeSpace_;
  std::string ftpHost_;
  std::string ftpDirectory_;
  // The file being transferred, for the "waiting for the server" notice.
  std::string transferName_;
  // The last report of the current transfer.
  bool reported_ = false;
  uint64_t reportedBytes_ = 0;
  std::chrono::milliseconds reportedAt_{0};
};
