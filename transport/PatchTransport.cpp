#include "transport/PatchTransport.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "archive/EntryCheckScanner.h"
#include "archive/FileArchiveSource.h"
#include "archive/MemoryArchiveFile.h"
#include "archive/WritableArchive.h"
#include "platform/AtomicFile.h"
#include "platform/FailureNote.h"
#include "platform/FdIo.h"
#include "platform/FileNames.h"
#include "platform/FileRead.h"
#include "platform/FreeSpace.h"
#include "platform/PrefaultPages.h"
#include "platform/SpareTime.h"
#include "platform/StatusReporter.h"
#include "platform/StatusText.h"
#include "platform/TraceHook.h"
#include "platform/UniqueFd.h"
#include "transport/NetworkClient.h"
#include "transport/PrefaultWindow.h"

namespace {

constexpr size_t kUrlBufferSize = 1024;
// How often the scanner of an archive patch being received is told how far
// the bytes go: often enough that it follows closely, rarely enough that the
// fence each telling takes is not paid for every piece.
constexpr uint64_t kPublishedPiece = 256 * 1024;

// A name the patch list hands us becomes a path in the game directory; it must
// stay a single plain component there.
bool IsPlainFileName(const char* name) {
  if (name == nullptr || name[0] == '\0') return false;
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  // A backslash is refused everywhere, as the patch list's names are the
  // same for every system; the rest of what a system reads as another place
  // (a drive or stream on Windows) is the platform's to say.
  return std::strpbrk(name, "/\\") == nullptr && IsSingleFileName(name);
}

// Stores a received piece; a failure is traced with its reason.
bool StorePiece(int fd, const uint8_t* data, size_t size) {
  if (WriteAll(fd, data, size)) return true;
  TraceHook("transport: write failed: %s", std::strerror(errno));
  NoteFailureErrno(errno);
  return false;
}

// Notes that `received` bytes arrived where `expected` were listed.
void NoteWrongSize(uint64_t received, uint64_t expected) {
  NoteFailure(std::to_string(received) + " bytes received, " + std::to_string(expected) + " listed");
}

// Faults in the pages of a large receive buffer on a helper thread while the
// transfer fills it. Most of the cost of taking a big patch into memory is
// the kernel handing out zeroed pages; done ahead of the writer, that work
// runs beside the network instead of in its way. The kernel only populates
// page tables (the bytes stay as they are), so racing the writer is harmless,
// and a system that cannot do it just ends the helper. How far it
// may run ahead of the bytes received is PrefaultWindow's rule.
class BufferPrefaulter {
 public:
  BufferPrefaulter(const uint8_t* buffer, size_t length, const std::atomic<uint64_t>& received) : received_(received) {
    constexpr uintptr_t kPage = 4096;
    if (buffer == nullptr || length < kMinLength) return;
    uintptr_t begin = (reinterpret_cast<uintptr_t>(buffer) + kPage - 1) & ~(kPage - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(buffer) + length) & ~(kPage - 1);
    if (end <= begin) return;
    uintptr_t base = reinterpret_cast<uintptr_t>(buffer);
    // Large pages where the system offers them on request: a 2 MiB page is
    // one fault instead of 512, and the kernel's bookkeeping per fault, not
    // the copying, is what a receive into fresh memory mostly costs. Only
    // whole large pages inside the buffer are asked for; a refusal changes
    // nothing.
    constexpr uintptr_t kLargePage = 2u << 20;
    const uintptr_t largeBegin = (begin + kLargePage - 1) & ~(kLargePage - 1);
    const uintptr_t largeEnd = end & ~(kLargePage - 1);
    if (largeEnd > largeBegin) {
      AskForLargePages(reinterpret_cast<void*>(largeBegin), largeEnd - largeBegin);
    }
    try {
      thread_ = std::thread([this, base, begin, end] {
        uintptr_t at = begin;
        while (at < end && !stop_.load(std::memory_order_relaxed)) {
          uint64_t limit = PrefaultWindow::Limit(received_.load(std::memory_order_relaxed));
          if (at - base >= limit) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
          }
          size_t span = static_cast<size_t>(std::min<uintptr_t>(kStep, end - at));
          if (!PrefaultPagesForWrite(reinterpret_cast<void*>(at), span)) return;
          at += span;
        }
      });
    } catch (const std::system_error&) {
      // No helper thread: the writer faults the pages in itself.
    }
  }
  ~BufferPrefaulter() { Stop(); }
  BufferPrefaulter(const BufferPrefaulter&) = delete;
  BufferPrefaulter& operator=(const BufferPrefaulter&) = delete;

  // Ends the helper; the buffer may be released or moved afterwards.
  void Stop() {
    stop_.store(true, std::memory_order_relaxed);
    if (thread_.joinable()) thread_.join();
  }

 private:
  static constexpr size_t kMinLength = PrefaultWindow::kMinLength;
  static constexpr uintptr_t kStep = PrefaultWindow::kStep;
  const std::atomic<uint64_t>& received_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

PatchTransport::PatchTransport(NetworkClient& net, StatusReporter& reporter,
                               std::vector<std::unique_ptr<MemoryArchiveFile>>& loadedPatches,
                               WritableArchive& mainArchive)
    : net_(net), reporter_(reporter), loadedPatches_(loadedPatches), mainArchive_(mainArchive) {
  net_.SetQuietWatch(kQuietNotice, [this] {
    if (transferName_.empty()) return;
    reporter_.SetStatusMessage(MessageId::kWaitingForServer, transferName_);
  });
}

PatchTransport::~PatchTransport() { net_.SetQuietWatch(std::chrono::milliseconds(0), nullptr); }

void PatchTransport::SetFreeSpaceProbe(FreeSpaceProbe probe) { freeSpace_ = std::move(probe); }

bool PatchTransport::RoomForFile(const std::string& path, uint64_t bytes) {
  const size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::optional<uint64_t> available = freeSpace_ ? freeSpace_(directory) : AvailableBytes(directory);
  if (!available || *available >= bytes) return true;  // a file system that cannot say is not refused
  TraceHook("transport: %s: %llu bytes needed, %llu free", path.c_str(), static_cast<unsigned long long>(bytes),
            static_cast<unsigned long long>(*available));
  NoteFailure("no space left: " + std::to_string(bytes) + " bytes needed, " + std::to_string(*available) + " free");
  return false;
}

bool PatchTransport::OpenSession() {
  sessionOpen_ = net_.OpenSession();
  return sessionOpen_;
}

void PatchTransport::CloseSession() {
  net_.CloseSession();
  sessionOpen_ = false;
}

bool PatchTransport::ConnectFtp(const char* host) {
  if (host == nullptr) return false;
  ftpHost_ = host;
  ftpDirectory_.clear();
  return net_.ConnectFtp(host);
}

bool PatchTransport::Reconnect() {
  if (ftpHost_.empty() || !net_.ConnectFtp(ftpHost_)) return false;
  return ftpDirectory_.empty() || net_.ChangeDirectory(ftpDirectory_);
}

void PatchTransport::DisconnectFtp() { net_.DisconnectFtp(); }

bool PatchTransport::ChangeDirectory(const char* directory) {
  if (directory == nullptr || !net_.IsFtpConnected()) return false;
  if (!net_.ChangeDirectory(directory)) return false;
  // Kept as a path from the login directory, for a reconnection.
  if (directory[0] == '/' || ftpDirectory_.empty()) {
    ftpDirectory_ = directory;
  } else {
    ftpDirectory_ += std::string("/") + directory;
  }
  return true;
}

bool PatchTransport::RetrieveResuming(const char* name, uint64_t expected, size_t pieceSize, uint64_t* total,
                                      const NetworkClient::PieceSink& sink, const Restart& restart) {
  struct NameForNotice {
    std::string& slot;
    NameForNotice(std::string& s, const char* name) : slot(s) { slot = name; }
    ~NameForNotice() { slot.clear(); }
  } notice(transferName_, name);
  using Result = NetworkClient::RetrieveResult;
  int attempts = 0;
  bool restartsFromZero = false;  // the server could not resume once: it never will
  for (;;) {
    if (restartsFromZero && *total > 0 && !restart()) return false;
    const uint64_t before = *total;
    const Result result = net_.Retrieve(name, *total, pieceSize, sink);
    if (result == Result::kAborted || result == Result::kRefused) return false;
    if (result == Result::kComplete) {
      if (*total >= expected) return true;
      // The server ended early without an error. When a resumed transfer
      // brought nothing, the file on the server is shorter than listed and
      // asking again would not change that.
      if (*total == before && before > 0) return true;
      TraceHook("transport: %s ended after %llu of %llu bytes", name, static_cast<unsigned long long>(*total),
                static_cast<unsigned long long>(expected));
    } else if (result == Result::kResumeRefused) {
      TraceHook("transport: the server cannot resume %s; it is downloaded again from the start", name);
      if (!restart()) return false;
      if (!restartsFromZero) {
        // The first refusal costs no attempt: the transfer starts over now.
        restartsFromZero = true;
        continue;
      }
    }
    if (attempts == kResumeAttempts) return false;
    reporter_.SetStatusMessage(MessageId::kResuming, name);
    std::this_thread::sleep_for(retryPause_ * (1 << attempts));
    ++attempts;
    if (!net_.IsFtpConnected() && !Reconnect()) {
      TraceHook("transport: cannot connect again to resume %s", name);
      // The next attempt finds no connection and counts as broken too.
    }
  }
}

uint32_t PatchTransport::ListDirectory() {
  if (!net_.IsFtpConnected()) return 0;
  listing_.clear();
  std::vector<FtpListEntry> entries;
  if (!net_.ListDirectory(entries)) return 0;
  // In server order, so a name reported twice keeps the later size.
  for (const FtpListEntry& entry : entries) {
    listing_[entry.name] = static_cast<uint32_t>(entry.size & 0xFFFFFFFFu);
  }
  return static_cast<uint32_t>(listing_.size());
}

bool PatchTransport::IsListed(const char* name) const {
  return name != nullptr && listing_.find(name) != listing_.end();
}

uint32_t PatchTransport::ListedSize(const char* name) const {
  auto it = listing_.find(name);
  return it == listing_.end() ? 0 : it->second;
}

void PatchTransport::StartReports() { reported_ = false; }

void PatchTransport::ReportPiece(const char* name, uint64_t total, uint64_t expected) {
  const std::chrono::milliseconds now = CoarseMonotonicNow();
  // A transfer that starts again from 0 is reported at once too.
  if (reported_ && total < expected && total >= reportedBytes_ && total - reportedBytes_ < kReportBytes &&
      now - reportedAt_ < kReportInterval) {
    return;
  }
  reported_ = true;
  reportedBytes_ = total;
  reportedAt_ = now;
  reporter_.ReportTransfer(TransferProgress{name, total, expected});
}

bool PatchTransport::DownloadToFile(const char* name) {
  if (!net_.IsFtpConnected() || !IsPlainFileName(name) || !IsListed(name)) return false;
  reporter_.SetStatusMessage(MessageId::kStartingDownload, name);
  StartReports();
  const uint32_t expected = ListedSize(name);

  // A shorter local file is what an earlier pass received before it stopped:
  // the transfer goes on from its end. Otherwise the local file is created
  // (or truncated) with the first piece, or after an empty transfer, so a
  // file the server refuses to send leaves any local copy alone.
  UniqueFd local;
  bool writeFailed = false;
  uint64_t total = 0;
  const std::optional<uint64_t> existing = RegularFileSize(name);
  if (existing && *existing > 0 && *existing < expected) {
    int fd = OpenForAppending(name, AppendOpen::kExisting);
    if (fd >= 0) {
      local.reset(fd);
      total = *existing;
      reporter_.SetStatusMessage(MessageId::kResuming, name);
    }
  }
  if (!RoomForFile(name, expected - total)) return false;
  auto openLocal = [&]() {
    if (local.valid()) return true;
    int fd = OpenForAppending(name, AppendOpen::kCreateEmpty);
    if (fd < 0) {
      TraceHook("transport: cannot create %s: %s", name, std::strerror(errno));
      NoteFailureErrno(errno);
      return false;
    }
    local.reset(fd);
    return true;
  };
  auto restart = [&]() {
    total = 0;
    if (!local.valid()) return true;
    if (::ftruncate(local.get(), 0) == 0) return true;
    TraceHook("transport: cannot empty %s: %s", name, std::strerror(errno));
    writeFailed = true;
    return false;
  };
  auto sink = [&](const uint8_t* data, size_t size) {
    if (!openLocal() || !StorePiece(local.get(), data, size)) {
      writeFailed = true;
      return false;
    }
    total += size;
    ReportPiece(name, total, expected);
    // A server sending more than it listed is cut off; what was written
    // stays, and its wrong size makes the next pass download it again.
    if (total <= expected) return true;
    NoteFailure("more bytes than the " + std::to_string(expected) + " listed");
    return false;
  };
  bool transferred = RetrieveResuming(name, expected, kFilePieceSize, &total, sink, restart);
  if (transferred && !openLocal()) writeFailed = true;
  if (!local.close()) writeFailed = true;
  if (!transferred || writeFailed) return false;
  if (total != expected) {
    TraceHook("transport: %s: %llu bytes received, %u listed", name, static_cast<unsigned long long>(total), expected);
    NoteWrongSize(total, expected);
    return false;
  }
  return true;
}

bool PatchTransport::HasCompleteLocalCopy(const char* name) {
  if (!IsPlainFileName(name)) return false;
  const std::optional<uint64_t> size = RegularFileSize(name);
  return size && *size == ListedSize(name);
}

bool PatchTransport::ContentAccepted(const char* name, MemoryArchiveFile& patch) const {
  if (!contentCheck_) return true;
  const uint32_t size = patch.source().size();
  const uint8_t* bytes = size == 0 ? nullptr : patch.source().read(0, size);
  if (size != 0 && bytes == nullptr) return false;
  return contentCheck_(name, bytes, size);
}

bool PatchTransport::LoadLocalArchivePatch(const char* name) {
  if (!IsPlainFileName(name)) return false;
  FileArchiveSource file;
  if (!file.openForRead(name)) return false;
  const uint32_t size = file.size();
  if (size != ListedSize(name)) return false;
  StartReports();

  try {
    auto patch = std::make_unique<MemoryArchiveFile>();
    patch->source().reserve(size);
    std::atomic<uint64_t> received{0};
    EntryCheckScanner scanner;
    if (patchCheck_) scanner.Start(patch->source().bytes().data(), received);
    uint32_t done = 0;
    while (done < size) {
      uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(kLocalReadPieceSize, size - done));
      const uint8_t* bytes = file.read(done, piece);
      if (bytes == nullptr || !patch->source().append(bytes, piece)) return false;
      done += piece;
      received.store(done, std::memory_order_release);
      ReportPiece(name, done, size);
    }
    scanner.Stop();
    file.close();
    if (!ContentAccepted(name, *patch)) return false;
    if (!patch->open()) {
      TraceHook("transport: %s is not a valid archive", name);
      NoteFailure("not a valid archive");
      return false;
    }
    if (patchCheck_ && !patchCheck_(name, *patch, &scanner)) {
      NoteFailure("damaged entries");
      return false;
    }
    loadedPatches_.push_back(std::move(patch));
  } catch (const std::bad_alloc&) {
    TraceHook("transport: out of memory reading %s", name);
    NoteFailure("out of memory");
    return false;
  }
  mainArchive_.addPatch(loadedPatches_.back().get());
  return true;
}

bool PatchTransport::DownloadArchivePatch(const char* name) {
  if (!net_.IsFtpConnected() || name == nullptr || !IsListed(name)) return false;
  reporter_.SetStatusMessage(MessageId::kStartingDownload, name);
  StartReports();
  const uint32_t expected = ListedSize(name);

  try {
    auto patch = std::make_unique<MemoryArchiveFile>();
    // One buffer of the listed size: the bytes land in it once and are never
    // copied again (the size is 32-bit, so this is bounded).
    patch->source().reserve(expected);
    std::atomic<uint64_t> received{0};
    BufferPrefaulter prefaulter(patch->source().bytes().data(), expected, received);
    EntryCheckScanner scanner;
    if (patchCheck_) scanner.Start(patch->source().bytes().data(), received);
    // A client that reads the network itself receives straight into the
    // buffer; the sink's append then keeps the bytes where they lie.
    struct SpaceOffer {
      NetworkClient& net;
      ~SpaceOffer() { net.SetReceiveSpace(nullptr); }
    } offer{net_};
    net_.SetReceiveSpace([&patch] { return patch->source().spare(); });
    uint64_t total = 0;
    // The scanner reads every byte below this count; it is told every
    // kPublishedPiece bytes rather than every piece (see appendUnpublished).
    uint64_t published = 0;
    auto publish = [&] {
      patch->source().publish();
      published = total;
      received.store(total, std::memory_order_release);
    };
    bool tooLong = false;
    auto sink = [&](const uint8_t* data, size_t size) {
      if (total + size > expected) {
        tooLong = true;
        return false;
      }
      if (!patch->source().appendUnpublished(data, size)) return false;
      total += size;
      if (total - published >= kPublishedPiece || total == expected) publish();
      ReportPiece(name, total, expected);
      return true;
    };
    auto restart = [&]() {
      // The buffer keeps its capacity, so the prefaulter's pages stay valid.
      // What the scanner found is forgotten: the bytes come again.
      const bool scanning = static_cast<bool>(patchCheck_);
      scanner.Reset();
      patch->source().clear();
      total = 0;
      publish();
      if (scanning) scanner.Start(patch->source().bytes().data(), received);
      return true;
    };
    bool transferred = RetrieveResuming(name, expected, kArchivePieceSize, &total, sink, restart);
    publish();
    prefaulter.Stop();
    scanner.Stop();
    if (tooLong) {
      TraceHook("transport: %s: more bytes than the %u listed", name, expected);
      NoteFailure("more bytes than the " + std::to_string(expected) + " listed");
      return false;
    }
    if (!transferred) return false;
    if (total != expected) {
      TraceHook("transport: %s: %llu bytes received, %u listed", name, static_cast<unsigned long long>(total),
                expected);
      NoteWrongSize(total, expected);
      return false;
    }
    if (!ContentAccepted(name, *patch)) return false;
    if (!patch->open()) {
      TraceHook("transport: %s is not a valid archive", name);
      NoteFailure("not a valid archive");
      return false;
    }
    if (patchCheck_ && !patchCheck_(name, *patch, &scanner)) {
      NoteFailure("damaged entries");
      return false;
    }
    loadedPatches_.push_back(std::move(patch));
  } catch (const std::bad_alloc&) {
    TraceHook("transport: out of memory downloading %s", name);
    NoteFailure("out of memory");
    return false;
  }
  mainArchive_.addPatch(loadedPatches_.back().get());
  return true;
}

bool PatchTransport::HttpFetch(const char* host, const char* directory, const char* file) {
  if (host == nullptr || directory == nullptr || !IsPlainFileName(file)) return false;
  char url[kUrlBufferSize];
  int length = std::snprintf(url, sizeof url, "http://%s%s/%s", host, directory, file);
  if (length < 0 || static_cast<size_t>(length) >= sizeof url) {
    TraceHook("transport: URL for %s too long", file);
    return false;
  }

  // The body goes to a temporary file beside `file` that replaces it only
  // once complete and durable, so a reader sees either the old copy or the
  // whole new one.
  AtomicFileWriter temp(file, AtomicFileWriter::Permissions::kPublicRead);
  StartReports();
  bool created = false;
  long status = 0;
  uint64_t expected = 0;
  uint64_t total = 0;
  bool writeFailed = false;
  auto onHead = [&](const HttpResponseHead& head) {
    status = head.status;
    if (!head.contentLength) {
      TraceHook("transport: %s: no Content-Length, not stored", file);
      NoteFailure(status < 200 || status > 299 ? "HTTP status " + std::to_string(status)
                                               : std::string("no Content-Length, not stored"));
      return false;
    }
    expected = *head.contentLength;
    if (!RoomForFile(file, expected)) return false;
    created = temp.create();
    if (!created) {
      TraceHook("transport: cannot create a temporary file: %s", std::strerror(temp.error()));
      NoteFailureErrno(temp.error());
    }
    return created;
  };
  auto onPiece = [&](const uint8_t* data, size_t size) {
    if (total + size > expected) {
      NoteFailure("more bytes than the " + std::to_string(expected) + " announced");
      return false;
    }
    if (!temp.write(data, size)) {
      TraceHook("transport: write failed: %s", std::strerror(temp.error()));
      NoteFailureErrno(temp.error());
      writeFailed = true;
      return false;
    }
    total += size;
    ReportPiece(file, total, expected);
    return true;
  };
  if (!net_.HttpGet(url, kHttpPieceSize, onHead, onPiece) || writeFailed || !created) {
    return false;
  }
  if (total != expected) {
    TraceHook("transport: %s: %llu bytes received, %llu announced", file, static_cast<unsigned long long>(total),
              static_cast<unsigned long long>(expected));
    NoteFailure(std::to_string(total) + " bytes received, " + std::to_string(expected) + " announced");
    return false;
  }
  if (!temp.commit()) {
    TraceHook("transport: cannot finish %s: %s", file, temp.describeFailure().c_str());
    // Only the directory sync failed: the new copy is in place all the same.
    if (!temp.committed()) {
      NoteFailureErrno(temp.error());
      return false;
    }
  }
  if (status < 200 || status > 299) {
    TraceHook("transport: %s: HTTP status %ld (body stored)", file, status);
    NoteFailure("HTTP status " + std::to_string(status));
    return false;
  }
  return true;
}
