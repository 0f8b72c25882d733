#pragma once

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "transport/NetworkClient.h"

// Timeouts of the real network client. The defaults are the product's; tests
// shorten them so a stalled server ends a test quickly.
struct CurlTimeouts {
  long connectSeconds = 30;  // giving up on connecting
  long stallSeconds = 60;    // giving up on a server that sends nothing
};

// NetworkClient on libcurl. One easy handle holds the FTP connection, which
// stays alive between requests; every HTTP request gets an easy handle of its
// own (see HttpGet). Every handle sets CURLOPT_NOSIGNAL; libcurl's error text
// goes to TraceHook. curl_global_init must have run before the first
// OpenSession (main does it before any thread starts).
//
// FTP works on URLs: the connection logs in on ConnectFtp, the current
// directory is kept here and checked on the server by ChangeDirectory, and the
// listing is the server's LIST text read by FtpListingParser (UNIX and
// Windows style lines).
class CurlNetworkClient final : public NetworkClient {
 public:
  explicit CurlNetworkClient(CurlTimeouts timeouts = {});
  ~CurlNetworkClient() override;
  CurlNetworkClient(const CurlNetworkClient&) = delete;
  CurlNetworkClient& operator=(const CurlNetworkClient&) = delete;

  bool OpenSession() override;
  void CloseSession() override;

  bool ConnectFtp(const std::string& host) override;
  void DisconnectFtp() override;
  bool IsFtpConnected() const override { return ftp_ != nullptr; }
  bool ChangeDirectory(const std::string& directory) override;
  bool ListDirectory(std::vector<FtpListEntry>& entries) override;
  RetrieveResult Retrieve(const std::string& name, uint64_t offset, size_t pieceSize, const PieceSink& sink) override;
  void SetReceiveRateLimit(uint64_t bytesPerSecond) override { maxReceiveRate_ = bytesPerSecond; }
  void SetQuietWatch(std::chrono::milliseconds after, QuietSink onQuiet) override {
    quietAfter_ = after;
    onQuiet_ = std::move(onQuiet);
  }

  bool HttpGet(const std::string& url, size_t pieceSize, const HeadSink& head, const PieceSink& sink) override;

 private:
  struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
  };
  struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
  };
  struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
  };
  using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
  using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;

  // Resets `easy` to the options every request shares.
  void PrepareFtp();
  void PrepareHttp();
  void PrepareCommon(CURL* easy);
  // Runs the request of `easy` inside `multi` (whose connection cache keeps
  // the FTP connection between requests), tracing libcurl's reason on failure.
  bool Perform(CURLM* multi, CURL* easy, const char* what, CURLcode* result = nullptr);
  // The URL of the directory `segments` (absolute or relative to the login
  // directory), ending in '/'.
  std::string DirectoryUrl(bool absolute, const std::vector<std::string>& segments) const;
  std::string Escape(const std::string& text) const;

  CurlTimeouts timeouts_;
  // The multi handles are declared first so the easy handles go before them.
  MultiHandle httpMulti_;
  MultiHandle ftpMulti_;
  EasyHandle http_;
  EasyHandle ftp_;
  std::unique_ptr<curl_slist, SlistDeleter> noCacheHeaders_;
  std::string ftpHost_;
  bool dirAbsolute_ = false;
  std::vector<std::string> dirSegments_;
  char errorBuffer_[CURL_ERROR_SIZE] = {};
  uint64_t maxReceiveRate_ = 0;
  std::chrono::milliseconds quietAfter_{0};
  QuietSink onQuiet_;
};
