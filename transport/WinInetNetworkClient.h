#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "transport/NetworkClient.h"

class WinsockFtpSession;

// Timeouts of the Windows client, the same limits as the libcurl client's.
// The defaults are the product's; tests shorten them.
struct WinInetTimeouts {
  long connectSeconds = 30;  // giving up on connecting
  long stallSeconds = 60;    // giving up on a server that sends nothing
};

// NetworkClient on Windows. HTTP goes through WinINet, the system's HTTP
// library: one request handle per GET with the cache bypassed, its receive
// timeout set before the request goes out, and a body shorter than its
// Content-Length taken as a broken connection (WinINet ends such a body as
// if it were whole). FTP is spoken over Winsock by WinsockFtpSession, whose
// header says why WinINet's FTP calls are not used; the listing is read by
// FtpListingParser, as the libcurl client reads it.
//
// Failures note the libcurl client's words (FailureNote); WinINet's error
// codes go to TraceHook. The header holds no Windows types, so code that
// picks a client does not see <windows.h>.
class WinInetNetworkClient final : public NetworkClient {
 public:
  explicit WinInetNetworkClient(WinInetTimeouts timeouts = {});
  ~WinInetNetworkClient() override;
  WinInetNetworkClient(const WinInetNetworkClient&) = delete;
  WinInetNetworkClient& operator=(const WinInetNetworkClient&) = delete;

  bool OpenSession() override;
  void CloseSession() override;

  bool ConnectFtp(const std::string& host) override;
  void DisconnectFtp() override;
  bool IsFtpConnected() const override;
  bool ChangeDirectory(const std::string& directory) override;
  bool ListDirectory(std::vector<FtpListEntry>& entries) override;
  RetrieveResult Retrieve(const std::string& name, uint64_t offset, size_t pieceSize, const PieceSink& sink) override;
  void SetReceiveRateLimit(uint64_t bytesPerSecond) override;
  void SetReceiveSpace(SpaceSource space) override { space_ = std::move(space); }
  void SetQuietWatch(std::chrono::milliseconds after, QuietSink onQuiet) override;

  bool HttpGet(const std::string& url, size_t pieceSize, const HeadSink& head, const PieceSink& sink) override;

 private:
  // Reads `request` to its end into `sink` in pieces, counting the bytes in
  // `*received`; false on a failed read or an aborting sink (`*aborted`).
  bool ReadAll(void* request, size_t pieceSize, const PieceSink& sink, uint64_t* received, bool* aborted);

  WinInetTimeouts timeouts_;
  void* session_ = nullptr;  // HINTERNET of InternetOpen
  std::unique_ptr<WinsockFtpSession> ftp_;
  uint64_t maxRate_ = 0;
  SpaceSource space_;
  std::chrono::milliseconds quietAfter_{0};
  QuietSink onQuiet_;
};
