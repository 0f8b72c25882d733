#include "transport/WinInetNetworkClient.h"

// clang-format off
#include <windows.h>
#include <wininet.h>
// clang-format on

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/TraceHook.h"
#include "platform/win32/WinText.h"

namespace {

constexpr const wchar_t* kUserAgent = L"Patch Client";
// One read asks for at most this much; pieces are filled from it.
constexpr DWORD kReadSize = 256 * 1024;
// The most directory entries taken from one listing, so a hostile server
// cannot fill the memory with an endless one.
constexpr size_t kMaxListingEntries = 1u << 20;
constexpr DWORD kNoCache = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE;

HINTERNET Net(void* handle) { return static_cast<HINTERNET>(handle); }

void TraceFailure(const char* what) {
  const DWORD code = ::GetLastError();
  if (code == ERROR_INTERNET_EXTENDED_ERROR) {
    // The server's own answer (an FTP reply line), for the trace.
    wchar_t text[512];
    DWORD length = sizeof text / sizeof text[0];
    DWORD detail = 0;
    if (::InternetGetLastResponseInfoW(&detail, text, &length) && length > 0) {
      TraceHook("net: %s: %s", what, Narrow(std::wstring(text, length)).c_str());
      return;
    }
  }
  TraceHook("net: %s: WinINet error %lu", what, static_cast<unsigned long>(code));
}

// Host names become a server name and a port: anything else (user info, a
// path, a query, spaces) is refused, as the libcurl client does.
bool SplitHost(const std::string& host, std::string* name, INTERNET_PORT* port, INTERNET_PORT defaultPort) {
  if (host.empty()) return false;
  for (unsigned char c : host) {
    if (c <= ' ' || c >= 0x7f) return false;
    if (std::strchr("/@?#\\", c) != nullptr) return false;
  }
  const size_t colon = host.rfind(':');
  *port = defaultPort;
  *name = host;
  if (colon == std::string::npos) return true;
  const std::string digits = host.substr(colon + 1);
  if (colon == 0 || digits.empty() || digits.size() > 5) return false;
  unsigned long value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  if (value == 0 || value > 65535) return false;
  *name = host.substr(0, colon);
  *port = static_cast<INTERNET_PORT>(value);
  return true;
}

void SetTimeout(HINTERNET handle, DWORD option, long seconds) {
  DWORD milliseconds = seconds <= 0 ? 0 : static_cast<DWORD>(seconds) * 1000u;
  (void)::InternetSetOptionW(handle, option, &milliseconds, sizeof milliseconds);
}

}  // namespace

// Closes the handle of a transfer that has received nothing for a while.
// Armed around every blocking call that waits for a server; each byte that
// arrives pushes the deadline back.
class WinInetNetworkClient::StallWatch {
 public:
  explicit StallWatch(long seconds) : limit_(std::chrono::seconds(seconds > 0 ? seconds : 1)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~StallWatch() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  // Watches `handle` from now on. The caller keeps owning it unless fired()
  // says the watch closed it.
  void Arm(HINTERNET handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    target_ = handle;
    fired_ = false;
    deadline_ = std::chrono::steady_clock::now() + limit_;
    wake_.notify_all();
  }
  void Kick() {
    std::lock_guard<std::mutex> lock(mutex_);
    deadline_ = std::chrono::steady_clock::now() + limit_;
  }
  // Stops watching; true when the watch had already closed the handle.
  bool Disarm() {
    std::lock_guard<std::mutex> lock(mutex_);
    target_ = nullptr;
    return fired_;
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!quit_) {
      if (target_ == nullptr) {
        wake_.wait(lock);
        continue;
      }
      if (std::chrono::steady_clock::now() < deadline_) {
        wake_.wait_until(lock, deadline_);
        continue;
      }
      TraceHook("net: nothing received for %lld seconds; giving up",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(limit_).count()));
      ::InternetCloseHandle(target_);
      target_ = nullptr;
      fired_ = true;
    }
  }

  const std::chrono::steady_clock::duration limit_;
  std::mutex mutex_;
  std::condition_variable wake_;
  HINTERNET target_ = nullptr;
  std::chrono::steady_clock::time_point deadline_;
  bool fired_ = false;
  bool quit_ = false;
  std::thread thread_;
};

WinInetNetworkClient::WinInetNetworkClient(WinInetTimeouts timeouts) : timeouts_(timeouts) {}

WinInetNetworkClient::~WinInetNetworkClient() { CloseSession(); }

bool WinInetNetworkClient::OpenSession() {
  if (session_ != nullptr) return true;
  HINTERNET session = ::InternetOpenW(kUserAgent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  if (session == nullptr) {
    TraceFailure("open session");
    return false;
  }
  SetTimeout(session, INTERNET_OPTION_CONNECT_TIMEOUT, timeouts_.connectSeconds);
  SetTimeout(session, INTERNET_OPTION_RECEIVE_TIMEOUT, timeouts_.stallSeconds);
  SetTimeout(session, INTERNET_OPTION_SEND_TIMEOUT, timeouts_.stallSeconds);
  SetTimeout(session, INTERNET_OPTION_DATA_RECEIVE_TIMEOUT, timeouts_.stallSeconds);
  SetTimeout(session, INTERNET_OPTION_DATA_SEND_TIMEOUT, timeouts_.stallSeconds);
  try {
    watch_ = std::make_unique<StallWatch>(timeouts_.stallSeconds);
  } catch (const std::exception&) {
    ::InternetCloseHandle(session);
    TraceHook("net: cannot start the stall watch");
    return false;
  }
  session_ = session;
  return true;
}

void WinInetNetworkClient::CloseSession() {
  DisconnectFtp();
  watch_.reset();
  if (session_ != nullptr) ::InternetCloseHandle(Net(session_));
  session_ = nullptr;
}

bool WinInetNetworkClient::ConnectFtp(const std::string& host) {
  DisconnectFtp();
  if (session_ == nullptr) {
    TraceHook("ftp: no internet session");
    return false;
  }
  std::string name;
  INTERNET_PORT port = INTERNET_DEFAULT_FTP_PORT;
  if (!SplitHost(host, &name, &port, INTERNET_DEFAULT_FTP_PORT)) {
    TraceHook("ftp: unusable host name");
    return false;
  }
  // Connecting logs in (anonymously, as no user is given); passive mode for
  // every transfer that follows.
  HINTERNET ftp = ::InternetConnectW(Net(session_), Widen(name).c_str(), port, nullptr, nullptr, INTERNET_SERVICE_FTP,
                                     INTERNET_FLAG_PASSIVE, 0);
  if (ftp == nullptr) {
    TraceFailure("ftp connect");
    return false;
  }
  ftp_ = ftp;
  return true;
}

void WinInetNetworkClient::DisconnectFtp() {
  if (ftp_ != nullptr) ::InternetCloseHandle(Net(ftp_));
  ftp_ = nullptr;
}

bool WinInetNetworkClient::ChangeDirectory(const std::string& directory) {
  if (ftp_ == nullptr) return false;
  const std::wstring wide = Widen(directory);
  if (wide.empty() && !directory.empty()) return false;
  if (!::FtpSetCurrentDirectoryW(Net(ftp_), wide.c_str())) {
    TraceFailure("ftp cwd");
    return false;
  }
  return true;
}

bool WinInetNetworkClient::ListDirectory(std::vector<FtpListEntry>& entries) {
  if (ftp_ == nullptr) return false;
  WIN32_FIND_DATAW data{};
  HINTERNET find = ::FtpFindFirstFileW(Net(ftp_), nullptr, &data, kNoCache, 0);
  std::vector<FtpListEntry> listed;
  if (find == nullptr) {
    if (::GetLastError() == ERROR_NO_MORE_FILES) {
      entries = std::move(listed);
      return true;
    }
    TraceFailure("ftp list");
    return false;
  }
  bool ok = true;
  for (;;) {
    if (listed.size() >= kMaxListingEntries) {
      TraceHook("net: ftp list: more than %zu entries", kMaxListingEntries);
      ok = false;
      break;
    }
    FtpListEntry entry;
    entry.name = Narrow(data.cFileName);
    entry.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    if (!entry.name.empty()) listed.push_back(std::move(entry));
    if (!::InternetFindNextFileW(find, &data)) {
      if (::GetLastError() != ERROR_NO_MORE_FILES) {
        TraceFailure("ftp list");
        ok = false;
      }
      break;
    }
  }
  ::InternetCloseHandle(find);
  if (ok) entries = std::move(listed);
  return ok;
}

bool WinInetNetworkClient::ReadAll(void* request, size_t pieceSize, const PieceSink& sink, const char* what,
                                   uint64_t* received, bool* aborted) {
  if (pieceSize == 0) pieceSize = 1;
  std::vector<uint8_t> piece(pieceSize);
  size_t filled = 0;
  bool ok = true;
  for (;;) {
    const size_t room = pieceSize - filled;
    DWORD got = 0;
    if (!::InternetReadFile(Net(request), piece.data() + filled,
                            room > kReadSize ? kReadSize : static_cast<DWORD>(room), &got)) {
      TraceFailure(what);
      ok = false;
      break;
    }
    if (got == 0) break;  // the end of the data, as the server reported it
    watch_->Kick();
    *received += got;
    filled += got;
    if (filled == pieceSize) {
      filled = 0;
      if (!sink(piece.data(), pieceSize)) {
        *aborted = true;
        return false;
      }
    }
  }
  // What arrived before a failure is still handed over, so a file on disk
  // holds every byte received.
  if (filled > 0 && !sink(piece.data(), filled)) {
    *aborted = true;
    return false;
  }
  return ok;
}

NetworkClient::RetrieveResult WinInetNetworkClient::Retrieve(const std::string& name, uint64_t offset, size_t pieceSize,
                                                             const PieceSink& sink) {
  if (ftp_ == nullptr || name.empty()) return RetrieveResult::kBroken;
  if (offset > 0) return RetrieveResult::kResumeRefused;
  const std::wstring wide = Widen(name);
  if (wide.empty()) return RetrieveResult::kRefused;
  HINTERNET file = ::FtpOpenFileW(Net(ftp_), wide.c_str(), GENERIC_READ, FTP_TRANSFER_TYPE_BINARY | kNoCache, 0);
  if (file == nullptr) {
    const bool refused = ::GetLastError() == ERROR_INTERNET_EXTENDED_ERROR;
    TraceFailure("ftp retrieve");
    // An FTP reply (550 and the like) refuses the file; anything else is the
    // connection's fault.
    return refused ? RetrieveResult::kRefused : RetrieveResult::kBroken;
  }
  watch_->Arm(file);
  uint64_t received = 0;
  bool aborted = false;
  bool ok = ReadAll(file, pieceSize, sink, "ftp retrieve", &received, &aborted);
  if (watch_->Disarm()) {
    ok = false;
  } else {
    ::InternetCloseHandle(file);
  }
  if (aborted) return RetrieveResult::kAborted;
  return ok ? RetrieveResult::kComplete : RetrieveResult::kBroken;
}

bool WinInetNetworkClient::HttpGet(const std::string& url, size_t pieceSize, const HeadSink& head,
                                   const PieceSink& sink) {
  if (session_ == nullptr) return false;
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
    TraceHook("net: http get: not an http URL");
    return false;
  }
  static const wchar_t kHeaders[] = L"Cache-Control: no-cache\r\nPragma: no-cache\r\n";
  HINTERNET request =
      ::InternetOpenUrlW(Net(session_), Widen(url).c_str(), kHeaders, static_cast<DWORD>(-1),
                         kNoCache | INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_UI | INTERNET_FLAG_NO_AUTH, 0);
  if (request == nullptr) {
    TraceFailure("http get");
    return false;
  }
  watch_->Arm(request);
  HttpResponseHead response;
  DWORD status = 0;
  DWORD length = sizeof status;
  if (::HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &length, nullptr)) {
    response.status = static_cast<long>(status);
  }
  // Read as text: the number may pass 32 bits, and only a plain run of
  // digits counts.
  wchar_t text[32];
  length = sizeof text;
  if (::HttpQueryInfoW(request, HTTP_QUERY_CONTENT_LENGTH, text, &length, nullptr)) {
    const size_t count = length / sizeof(wchar_t);
    uint64_t value = 0;
    bool digits = count > 0 && count <= 19;
    for (size_t i = 0; digits && i < count; ++i) {
      if (text[i] < L'0' || text[i] > L'9') digits = false;
      value = value * 10 + static_cast<uint64_t>(text[i] - L'0');
    }
    if (digits) response.contentLength = value;
  }
  uint64_t received = 0;
  bool aborted = false;
  bool ok = head(response) && ReadAll(request, pieceSize, sink, "http get", &received, &aborted);
  // WinINet ends a body cut short by a closed connection as if it were
  // complete; the length the server announced tells them apart.
  if (ok && response.contentLength && received != *response.contentLength) {
    TraceHook("net: http get: %llu of %llu bytes before the connection closed",
              static_cast<unsigned long long>(received), static_cast<unsigned long long>(*response.contentLength));
    ok = false;
  }
  if (watch_->Disarm()) {
    ok = false;
  } else {
    ::InternetCloseHandle(request);
  }
  return ok;
}
