#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "transport/NetworkClient.h"

// A scripted, in-memory NetworkClient for tests of the transport's callers:
// one FTP directory and a set of HTTP pages, with knobs for the faults a real
// network shows. Header-only; not thread-safe (the transport has one caller).
//
//   FakeNetworkClient net;
//   net.AddFtpFile("1.dpp", bytes);                // listed with its real size
//   net.SetListedSize("1.dpp", 10);                // ... or a lying listing
//   net.AddHttpPage("http://h/patch/patch2.txt", "1 1.dpp\n");
//   net.ftpDropAfter["2.pgz"] = 100;               // every transfer breaks at byte 100
//   net.ftpDropOnceAfter["2.pgz"] = 100;           // ... only the next one
//   net.failConnect = true;                        // ConnectFtp fails
class FakeNetworkClient : public NetworkClient {
 public:
  struct HttpPage {
    long status = 200;
    std::vector<uint8_t> body;
    bool sendLength = true;                  // false: no Content-Length header
    std::optional<uint64_t> lengthOverride;  // announced instead of the body size
    std::optional<size_t> dropAfter;         // the connection breaks after N bytes
  };

  // --- Script -------------------------------------------------------------

  void AddFtpFile(const std::string& name, std::vector<uint8_t> bytes) {
    uint64_t size = bytes.size();
    ftpFiles[name] = std::move(bytes);
    listing.push_back({name, size});
  }
  void AddFtpFile(const std::string& name, const std::string& text) {
    AddFtpFile(name, std::vector<uint8_t>(text.begin(), text.end()));
  }
  // Changes the size the listing reports for `name` (every occurrence).
  void SetListedSize(const std::string& name, uint64_t size) {
    for (FtpListEntry& entry : listing) {
      if (entry.name == name) entry.size = size;
    }
  }
  void AddHttpPage(const std::string& url, const std::string& text, long status = 200) {
    HttpPage page;
    page.status = status;
    page.body.assign(text.begin(), text.end());
    httpPages[url] = std::move(page);
  }

  bool failSession = false;  // OpenSession fails
  bool failConnect = false;  // ConnectFtp fails (unreachable host or refused login)
  bool failChangeDirectory = false;
  bool failListing = false;
  std::map<std::string, size_t> ftpDropAfter;      // file -> the position where every transfer breaks
  std::map<std::string, size_t> ftpDropOnceAfter;  // file -> the position where the next transfer breaks
  bool refuseRest = false;                         // a transfer from an offset is refused
  bool dropLosesConnection = false;                // a break also ends the control connection
  std::chrono::milliseconds pieceDelay{0};         // a slow link: the wait before every piece

  std::vector<FtpListEntry> listing;  // what LIST reports, in order
  std::map<std::string, std::vector<uint8_t>> ftpFiles;
  std::map<std::string, HttpPage> httpPages;  // by full URL; others get a 404

  // --- Record -------------------------------------------------------------

  std::vector<std::string> calls;  // "OpenSession", "ConnectFtp host", "Retrieve name", "HttpGet url", ...
  std::string connectedHost;
  std::string currentDirectory;

  size_t CountCalls(const std::string& prefix) const {
    return static_cast<size_t>(std::count_if(
        calls.begin(), calls.end(), [&](const std::string& c) { return c.compare(0, prefix.size(), prefix) == 0; }));
  }

  // --- NetworkClient ------------------------------------------------------

  bool OpenSession() override {
    calls.push_back("OpenSession");
    sessionOpen_ = !failSession;
    return sessionOpen_;
  }
  void CloseSession() override {
    calls.push_back("CloseSession");
    sessionOpen_ = false;
    connected_ = false;
  }
  bool ConnectFtp(const std::string& host) override {
    calls.push_back("ConnectFtp " + host);
    connected_ = sessionOpen_ && !failConnect;
    if (connected_) connectedHost = host;
    return connected_;
  }
  void DisconnectFtp() override {
    calls.push_back("DisconnectFtp");
    connected_ = false;
  }
  bool IsFtpConnected() const override { return connected_; }
  bool ChangeDirectory(const std::string& directory) override {
    calls.push_back("ChangeDirectory " + directory);
    if (!connected_ || failChangeDirectory) return false;
    currentDirectory = directory;
    return true;
  }
  bool ListDirectory(std::vector<FtpListEntry>& entries) override {
    calls.push_back("ListDirectory");
    if (!connected_ || failListing) return false;
    entries = listing;
    return true;
  }
  RetrieveResult Retrieve(const std::string& name, uint64_t offset, size_t pieceSize, const PieceSink& sink) override {
    calls.push_back(offset == 0 ? "Retrieve " + name : "Retrieve " + name + " from " + std::to_string(offset));
    if (!connected_) return RetrieveResult::kBroken;
    auto file = ftpFiles.find(name);
    if (file == ftpFiles.end()) return RetrieveResult::kRefused;
    if (offset > 0 && refuseRest) return RetrieveResult::kResumeRefused;
    size_t size = file->second.size();
    if (offset > size) return RetrieveResult::kResumeRefused;
    // Drops happen at a position in the file, so a resumed transfer meets
    // the same drop again; a drop made once is then gone.
    size_t limit = size;
    auto drop = ftpDropAfter.find(name);
    if (drop != ftpDropAfter.end() && drop->second < limit) limit = drop->second;
    auto once = ftpDropOnceAfter.find(name);
    if (once != ftpDropOnceAfter.end() && once->second < limit) {
      limit = once->second;
      ftpDropOnceAfter.erase(once);
    }
    if (limit < offset) limit = offset;
    if (!Stream(file->second.data() + offset, limit - offset, pieceSize, sink)) return RetrieveResult::kAborted;
    if (limit < size) {
      if (dropLosesConnection) connected_ = false;
      return RetrieveResult::kBroken;
    }
    return RetrieveResult::kComplete;
  }
  bool HttpGet(const std::string& url, size_t pieceSize, const HeadSink& head, const PieceSink& sink) override {
    calls.push_back("HttpGet " + url);
    if (!sessionOpen_) return false;
    HttpPage notFound;
    notFound.status = 404;
    const std::string text = "<html><body>404 Not Found</body></html>";
    notFound.body.assign(text.begin(), text.end());
    auto found = httpPages.find(url);
    const HttpPage& page = found == httpPages.end() ? notFound : found->second;

    HttpResponseHead response;
    response.status = page.status;
    if (page.sendLength) response.contentLength = page.lengthOverride.value_or(page.body.size());
    if (!head(response)) return false;
    size_t limit = page.body.size();
    bool drops = page.dropAfter && *page.dropAfter < limit;
    if (drops) limit = *page.dropAfter;
    if (!Stream(page.body.data(), limit, pieceSize, sink)) return false;
    if (drops) return false;
    // A real client notices a body shorter than its announced length.
    if (response.contentLength && *response.contentLength != page.body.size()) return false;
    return true;
  }

 private:
  bool Stream(const uint8_t* data, size_t size, size_t pieceSize, const PieceSink& sink) const {
    if (pieceSize == 0) pieceSize = 1;
    for (size_t done = 0; done < size; done += pieceSize) {
      if (pieceDelay.count() > 0) std::this_thread::sleep_for(pieceDelay);
      if (!sink(data + done, std::min(pieceSize, size - done))) return false;
    }
    return true;
  }

  bool sessionOpen_ = false;
  bool connected_ = false;
};
