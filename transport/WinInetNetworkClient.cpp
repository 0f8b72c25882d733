/*
 * Implements the network client for Windows: HTTP and HTTPS fetches go through WinINet, while FTP
 * is handed to a WinsockFtpSession made for each connection. OpenSession must come first, since it
 * holds the WinINet handle that HttpGet connects from and that ConnectFtp requires before it
 * builds a session. The rate limit and quiet watch are kept on the client, so each new FTP session
 * receives them, and they are passed at once to a session already open. Failures are traced and
 * noted as short phrases, through NoteWinInetFailure or NoteFailure directly.
 */
#include "transport/WinInetNetworkClient.h"

// clang-format off
#include <windows.h>
#include <wininet.h>
// clang-format on

#include <cstring>

#include "platform/FailureNote.h"
#include "platform/TraceHook.h"
#include "platform/win32/WinText.h"
#include "transport/FtpListingParser.h"
#include "transport/WinsockFtpSession.h"

namespace {

constexpr const wchar_t* kUserAgent = L"Patch Client";
// One read asks for at most this much; pieces are filled from it.
constexpr DWORD kReadSize = 256 * 1024;
// The raw LIST text, bounded so a hostile server cannot fill the memory.
constexpr size_t kMaxListingBytes = 16u << 20;
// Every request goes to the server: no cached copy is used and nothing is written to the cache.
constexpr DWORD kNoCache = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE;

HINTERNET Net(void* handle) { return static_cast<HINTERNET>(handle); }

// Traces WinINet's error and notes it in the words the libcurl client uses.
void NoteWinInetFailure(const char* what, const WinInetTimeouts& timeouts) {
  // Read before tracing or building any string, since a later system call may replace the thread's
  // last error.
  const DWORD code = ::GetLastError();
  TraceHook("net: %s: WinINet error %lu", what, static_cast<unsigned long>(code));
  // Socket codes sit beside WinINet codes, so either layer's report maps to the same phrase; any
  // code not listed is noted with its number.
  switch (code) {
    case ERROR_INTERNET_CANNOT_CONNECT:
    case WSAECONNREFUSED:
      NoteFailure("connection refused");
      break;
    case ERROR_INTERNET_NAME_NOT_RESOLVED:
      NoteFailure("host name not found");
      break;
    case ERROR_INTERNET_TIMEOUT:
    case WSAETIMEDOUT:  // Wine's WinINet passes the socket's own code on
      // With stallSeconds 30, for example, this notes "no answer within 30 s".
      NoteFailure("no answer within " + std::to_string(timeouts.stallSeconds) + " s");
      break;
    case ERROR_INTERNET_CONNECTION_ABORTED:
    case ERROR_INTERNET_CONNECTION_RESET:
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case ERROR_HTTP_INVALID_SERVER_RESPONSE:
      NoteFailure(code == ERROR_HTTP_INVALID_SERVER_RESPONSE ? "unexpected server reply" : "connection dropped");
      break;
    case ERROR_HTTP_REDIRECT_FAILED:
      NoteFailure("too many redirects");
      break;
    case ERROR_NOT_ENOUGH_MEMORY:
      NoteFailure("out of memory");
      break;
    default:
      NoteFailure("WinINet error " + std::to_string(code));
      break;
  }
}

// Host names become a server name and a port: anything else (user info, a
// path, a query, spaces) is refused, as the libcurl client does.
bool SplitHost(const std::string& host, std::string* name, uint16_t* port, uint16_t defaultPort) {
  if (host.empty()) return false;
  for (unsigned char c : host) {
    // Control characters, spaces and non-ASCII bytes end the check at once, so the name that goes
    // on is printable ASCII without separators.
    if (c <= ' ' || c >= 0x7f) return false;
    if (std::strchr("/@?#\\", c) != nullptr) return false;
  }
  // The last colon separates the port: "host:2121" gives name "host" and port 2121, while "host"
  // keeps defaultPort and the whole text as the name.
  const size_t colon = host.rfind(':');
  *port = defaultPort;
  *name = host;
  if (colon == std::string::npos) return true;
  const std::string digits = host.substr(colon + 1);
  // A leading colon (no name), a colon with nothing after it, or more than five digits is refused;
  // five digits cap the value at 99999, so the sum below cannot wrap.
  if (colon == 0 || digits.empty() || digits.size() > 5) return false;
  unsigned long value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  // Port 0 and values such as 70000 are refused; 65535 is the largest accepted.
  if (value == 0 || value > 65535) return false;
  *name = host.substr(0, colon);
  *port = static_cast<uint16_t>(value);
  return true;
}

void SetTimeout(HINTERNET handle, DWORD option, long seconds) {
  // Seconds become milliseconds: 30 gives 30000, and zero or a negative value passes 0.
  DWORD milliseconds = seconds <= 0 ? 0 : static_cast<DWORD>(seconds) * 1000u;
  (void)::InternetSetOptionW(handle, option, &milliseconds, sizeof milliseconds);
}

// The stall limit covers every send and receive wait, control and data alike; only making the
// connection uses connectSeconds.
void SetTimeouts(HINTERNET handle, const WinInetTimeouts& timeouts) {
  SetTimeout(handle, INTERNET_OPTION_CONNECT_TIMEOUT, timeouts.connectSeconds);
  SetTimeout(handle, INTERNET_OPTION_RECEIVE_TIMEOUT, timeouts.stallSeconds);
  SetTimeout(handle, INTERNET_OPTION_SEND_TIMEOUT, timeouts.stallSeconds);
  SetTimeout(handle, INTERNET_OPTION_DATA_RECEIVE_TIMEOUT, timeouts.stallSeconds);
  SetTimeout(handle, INTERNET_OPTION_DATA_SEND_TIMEOUT, timeouts.stallSeconds);
}

// Closes a WinINet handle at the end of a scope.
class HandleCloser {
 public:
  explicit HandleCloser(HINTERNET handle) : handle_(handle) {}
  ~HandleCloser() {
    if (handle_ != nullptr) ::InternetCloseHandle(handle_);
  }
  // Copying is deleted so no handle can be closed twice.
  HandleCloser(const HandleCloser&) = delete;
  HandleCloser& operator=(const HandleCloser&) = delete;

 private:
  HINTERNET handle_;
};

}  // namespace

WinInetNetworkClient::WinInetNetworkClient(WinInetTimeouts timeouts) : timeouts_(timeouts) {}

// Destruction closes any FTP connection and the session handle.
WinInetNetworkClient::~WinInetNetworkClient() { CloseSession(); }

bool WinInetNetworkClient::OpenSession() {
  // A second call keeps the open session instead of opening another.
  if (session_ != nullptr) return true;
  // PRECONFIG takes the proxy settings configured on the system.
  HINTERNET session = ::InternetOpenW(kUserAgent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  if (session == nullptr) {
    NoteWinInetFailure("open session", timeouts_);
    return false;
  }
  // The session carries the timeouts; HttpGet sets them again on each request handle.
  SetTimeouts(session, timeouts_);
  session_ = session;
  return true;
}

void WinInetNetworkClient::CloseSession() {
  // The FTP session goes first; clearing session_ makes a repeated call, such as the destructor's
  // after an explicit close, do nothing.
  DisconnectFtp();
  if (session_ != nullptr) ::InternetCloseHandle(Net(session_));
  session_ = nullptr;
}

bool WinInetNetworkClient::ConnectFtp(const std::string& host) {
  // Any earlier FTP connection is dropped even when this attempt fails.
  DisconnectFtp();
  if (session_ == nullptr) {
    TraceHook("ftp: no internet session");
    // An open session is required here, though the FTP session made below never uses the WinINet
    // handle.
    NoteFailure("no internet session");
    return false;
  }
  std::string name;
  uint16_t port = 21;
  if (!SplitHost(host, &name, &port, 21)) {
    TraceHook("ftp: unusable host name");
    NoteFailure("unusable host name");
    return false;
  }
  // The connect and stall limits, the stored rate limit and the quiet watch are all set before
  // Connect, so they are in force from the session's first transfer.
  auto ftp =
      std::make_unique<WinsockFtpSession>(WinsockFtpSession::Limits{timeouts_.connectSeconds, timeouts_.stallSeconds});
  ftp->SetReceiveRateLimit(maxRate_);
  ftp->SetQuietWatch(quietAfter_, onQuiet_);
  // On failure ftp_ stays empty, so IsFtpConnected reports false and every FTP operation refuses.
  if (!ftp->Connect(name, port)) return false;
  ftp_ = std::move(ftp);
  return true;
}

void WinInetNetworkClient::DisconnectFtp() { ftp_.reset(); }

// A session object can remain after its connection is lost; connected() tells the two apart.
bool WinInetNetworkClient::IsFtpConnected() const { return ftp_ != nullptr && ftp_->connected(); }

bool WinInetNetworkClient::ChangeDirectory(const std::string& directory) {
  return ftp_ != nullptr && ftp_->ChangeDirectory(directory);
}

bool WinInetNetworkClient::ListDirectory(std::vector<FtpListEntry>& entries) {
  std::string text;
  // The raw text is capped at kMaxListingBytes; on failure `entries` is left untouched.
  if (ftp_ == nullptr || !ftp_->List(kMaxListingBytes, &text)) return false;
  // Parsing replaces the whole vector rather than appending to it.
  entries = FtpListingParser::Parse(text);
  return true;
}

NetworkClient::RetrieveResult WinInetNetworkClient::Retrieve(const std::string& name, uint64_t offset, size_t pieceSize,
                                                             const PieceSink& sink) {
  // kRefused without asking the server: there is no connection, or no name to request.
  if (ftp_ == nullptr || name.empty()) return RetrieveResult::kRefused;
  return ftp_->Retrieve(name, offset, pieceSize, sink, space_);
}

void WinInetNetworkClient::SetReceiveRateLimit(uint64_t bytesPerSecond) {
  // Stored for the sessions of later ConnectFtp calls and passed to the current one at once;
  // SetQuietWatch below works the same way.
  maxRate_ = bytesPerSecond;
  if (ftp_ != nullptr) ftp_->SetReceiveRateLimit(bytesPerSecond);
}

void WinInetNetworkClient::SetQuietWatch(std::chrono::milliseconds after, QuietSink onQuiet) {
  quietAfter_ = after;
  onQuiet_ = std::move(onQuiet);
  if (ftp_ != nullptr) ftp_->SetQuietWatch(quietAfter_, onQuiet_);
}

bool WinInetNetworkClient::ReadAll(void* request, size_t pieceSize, const PieceSink& sink, uint64_t* received,
                                   bool* aborted) {
  // A zero piece size would never fill a piece, so it is treated as one byte.
  if (pieceSize == 0) pieceSize = 1;
  std::vector<uint8_t> piece(pieceSize);
  size_t filled = 0;
  bool ok = true;
  for (;;) {
    // Each read asks for what the current piece still lacks, capped at kReadSize: with pieceSize
    // 1024 and 300 bytes held, 724 are asked for.
    const size_t room = pieceSize - filled;
    DWORD got = 0;
    if (!::InternetReadFile(Net(request), piece.data() + filled,
                            room > kReadSize ? kReadSize : static_cast<DWORD>(room), &got)) {
      NoteWinInetFailure("http get", timeouts_);
      ok = false;
      break;
    }
    if (got == 0) break;  // the end of the data, as the server reported it
    *received += got;
    filled += got;
    if (filled == pieceSize) {
      filled = 0;
      // A sink that refuses stops the reading at once; `*aborted` lets the caller tell this apart
      // from a network failure.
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
  // False after a read failure even though the partial piece was stored. With pieceSize 1024 and a
  // 1500-byte body, one full piece of 1024 goes out in the loop and the remaining 476 go out just
  // above.
  return ok;
}

bool WinInetNetworkClient::HttpGet(const std::string& url, size_t pieceSize, const HeadSink& head,
                                   const PieceSink& sink) {
  // Without OpenSession's handle nothing can be requested.
  if (session_ == nullptr) return false;
  const bool secure = url.rfind("https://", 0) == 0;
  if (url.rfind("http://", 0) != 0 && !secure) {
    TraceHook("net: http get: not an http URL");
    NoteFailure("not an http URL");
    return false;
  }
  const std::wstring wide = Widen(url);
  wchar_t host[256] = {};
  URL_COMPONENTSW parts{};
  parts.dwStructSize = sizeof parts;
  parts.lpszHostName = host;
  parts.dwHostNameLength = sizeof host / sizeof host[0];
  parts.dwUrlPathLength = 1;  // pointers into `wide`
  parts.dwExtraInfoLength = 1;
  // An empty widening, a failed crack or a URL without a host is refused before any connection is
  // made.
  if (wide.empty() || !::InternetCrackUrlW(wide.c_str(), 0, 0, &parts) || parts.dwHostNameLength == 0) {
    TraceHook("net: http get: not a usable URL");
    NoteFailure("not a usable URL");
    return false;
  }
  std::wstring object = parts.lpszUrlPath != nullptr ? std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) : L"";
  if (parts.lpszExtraInfo != nullptr) object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (object.empty()) object = L"/";

  // The request handle is made before anything goes out, so its receive
  // timeout judges the wait for the headers as well as the body.
  HINTERNET connection =
      ::InternetConnectW(Net(session_), host, parts.nPort, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
  if (connection == nullptr) {
    NoteWinInetFailure("http connect", timeouts_);
    return false;
  }
  // The closers are declared in opening order, so on every return the request handle is closed
  // before its connection.
  HandleCloser closeConnection(connection);
  // No cookies, no dialogs and no automatic authentication take part, and every fetch bypasses the
  // cache.
  const DWORD flags = kNoCache | INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_UI | INTERNET_FLAG_NO_AUTH |
                      (secure ? INTERNET_FLAG_SECURE : 0);
  HINTERNET request = ::HttpOpenRequestW(connection, L"GET", object.c_str(), nullptr, nullptr, nullptr, flags, 0);
  if (request == nullptr) {
    NoteWinInetFailure("http request", timeouts_);
    return false;
  }
  HandleCloser closeRequest(request);
  SetTimeouts(request, timeouts_);
  // Asks any cache on the way for a fresh copy; the length of -1 tells WinINet that the text is
  // null-terminated.
  static const wchar_t kHeaders[] = L"Cache-Control: no-cache\r\nPragma: no-cache\r\n";
  if (!::HttpSendRequestW(request, kHeaders, static_cast<DWORD>(-1), nullptr, 0)) {
    NoteWinInetFailure("http get", timeouts_);
    return false;
  }
  HttpResponseHead response;
  DWORD status = 0;
  DWORD length = sizeof status;
  // A status that cannot be read leaves response.status at HttpResponseHead's default.
  if (::HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &length, nullptr)) {
    response.status = static_cast<long>(status);
  }
  // Read as text: the number may pass 32 bits, and only a plain run of
  // digits counts.
  wchar_t text[32];
  // The length goes in and comes back in bytes, so it is divided into characters below.
  length = sizeof text;
  if (::HttpQueryInfoW(request, HTTP_QUERY_CONTENT_LENGTH, text, &length, nullptr)) {
    const size_t count = length / sizeof(wchar_t);
    uint64_t value = 0;
    // More than 19 digits is refused: nineteen nines stay below 2^64, so the sum cannot wrap. A
    // value such as "12a" leaves contentLength unset.
    bool digits = count > 0 && count <= 19;
    for (size_t i = 0; digits && i < count; ++i) {
      if (text[i] < L'0' || text[i] > L'9') digits = false;
      value = value * 10 + static_cast<uint64_t>(text[i] - L'0');
    }
    if (digits) response.contentLength = value;
  }
  // The caller sees the status and length before any body byte; returning false ends the fetch
  // with the body unread.
  if (!head(response)) return false;
  uint64_t received = 0;
  bool aborted = false;
  // A read failure and a refusing sink both end the fetch as false; `aborted` is not examined
  // here.
  if (!ReadAll(request, pieceSize, sink, &received, &aborted)) return false;
  // WinINet ends a body cut short by a closed connection as if it were
  // complete; the length the server announced tells them apart.
  if (response.contentLength && received != *response.contentLength) {
    TraceHook("net: http get: %llu of %llu bytes before the connection closed",
              static_cast<unsigned long long>(received), static_cast<unsigned long long>(*response.contentLength));
    NoteFailure(received < *response.contentLength ? "connection dropped" : "more bytes than announced");
    return false;
  }
  // Without a Content-Length, the body counts as complete whenever WinINet ends it.
  return true;
}
