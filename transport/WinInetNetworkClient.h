#pragma once

#include <memory>
#include <string>
#include <vector>

#include "transport/NetworkClient.h"

// Timeouts of the WinINet client, the same limits as the libcurl client's.
// The defaults are the product's; tests shorten them.
struct WinInetTimeouts {
  long connectSeconds = 30;  // giving up on connecting
  long stallSeconds = 60;    // giving up on a server that sends nothing
};

// NetworkClient on WinINet, the system's FTP and HTTP library on Windows.
// The session is InternetOpen's handle; the FTP connection is one
// InternetConnect handle in passive mode, logged in anonymously, that stays
// open between requests. The listing comes from FtpFindFirstFile and
// InternetFindNextFile, files from FtpOpenFile and InternetReadFile, HTTP from
// InternetOpenUrl with the cache bypassed. Names are bytes in the system's
// ANSI code page, converted at this edge.
//
// A transfer that receives nothing for stallSeconds is ended by closing its
// handle from a watch thread (WinINet's own way to cancel a blocking call),
// so a stalled server cannot hold a pass even where the library's receive
// timeout does not reach. WinINet's error codes go to TraceHook.
//
// The header holds no Windows types, so code that picks a client does not
// see <windows.h>.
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
  bool IsFtpConnected() const override { return ftp_ != nullptr; }
  bool ChangeDirectory(const std::string& directory) override;
  bool ListDirectory(std::vector<FtpListEntry>& entries) override;
  // A transfer from an offset is refused (kResumeRefused): WinINet's
  // FtpOpenFile always starts at the beginning.
  RetrieveResult Retrieve(const std::string& name, uint64_t offset, size_t pieceSize, const PieceSink& sink) override;

  bool HttpGet(const std::string& url, size_t pieceSize, const HeadSink& head, const PieceSink& sink) override;

  class StallWatch;

 private:
  // Reads `request` to its end into `sink` in pieces, counting the bytes in
  // `*received`; false on a failed read, a stall or an aborting sink. Closes
  // nothing.
  bool ReadAll(void* request, size_t pieceSize, const PieceSink& sink, const char* what, uint64_t* received,
               bool* aborted);

  WinInetTimeouts timeouts_;
  void* session_ = nullptr;  // HINTERNET of InternetOpen
  void* ftp_ = nullptr;      // HINTERNET of InternetConnect
  std::unique_ptr<StallWatch> watch_;
};
