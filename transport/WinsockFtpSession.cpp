#include "transport/WinsockFtpSession.h"

// winsock2.h must come before windows.h, so each stands in a block of its
// own (the formatter sorts includes only within a block).
#include <winsock2.h>

#include <windows.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/FailureNote.h"
#include "platform/TraceHook.h"
#include "transport/RateGate.h"

namespace {

// One receive asks for at most this much.
constexpr size_t kReadSize = 1024 * 1024;
// The socket's receive buffer, so a fast server is not held to small windows.
constexpr int kSocketBuffer = 4 * 1024 * 1024;
// A reply line longer than this, or a reply of more lines, is not a reply.
constexpr size_t kMaxReplyLine = 4096;
constexpr size_t kMaxReplyBytes = 64 * 1024;
// The longest single wait, so the quiet watch is told in time.
constexpr long kLongestPollMilliseconds = 250;

SOCKET Sock(uintptr_t s) { return static_cast<SOCKET>(s); }

void CloseSocket(uintptr_t s) {
  if (s != ~uintptr_t{0}) ::closesocket(Sock(s));
}

std::string ConnectFailureWords(int error, long connectSeconds) {
  switch (error) {
    case WSAECONNREFUSED:
      return "connection refused";
    case WSAEHOSTUNREACH:
      return "host unreachable";
    case WSAENETUNREACH:
      return "network unreachable";
    case WSAETIMEDOUT:
      return "no answer within " + std::to_string(connectSeconds) + " s";
    default:
      return "cannot connect";
  }
}

// The number after the reply code of "213 SIZE", or nothing.
bool ParseSize(const std::string& text, uint64_t* size) {
  size_t i = 4;
  if (text.size() <= i) return false;
  uint64_t value = 0;
  size_t digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    if (digits == 19) return false;
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  if (digits == 0) return false;
  *size = value;
  return true;
}

// The port of a "227 ... (h1,h2,h3,h4,p1,p2)" or "229 ... (|||port|)" reply.
bool ParsePassivePort(const std::string& text, bool extended, uint16_t* port) {
  if (extended) {
    const size_t open = text.find("(|||");
    if (open == std::string::npos) return false;
    unsigned long value = 0;
    size_t i = open + 4;
    size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 6; ++i, ++digits) {
      value = value * 10 + static_cast<unsigned long>(text[i] - '0');
    }
    if (digits == 0 || i >= text.size() || text[i] != '|' || value == 0 || value > 65535) return false;
    *port = static_cast<uint16_t>(value);
    return true;
  }
  // Six numbers after the code; the last two are the port.
  unsigned long numbers[6];
  size_t count = 0;
  size_t i = 4;
  while (count < 6 && i < text.size()) {
    if (text[i] < '0' || text[i] > '9') {
      ++i;
      continue;
    }
    unsigned long value = 0;
    size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      if (++digits > 3) return false;
      value = value * 10 + static_cast<unsigned long>(text[i] - '0');
    }
    if (value > 255) return false;
    numbers[count++] = value;
  }
  if (count < 6) return false;
  const unsigned long value = numbers[4] * 256 + numbers[5];
  if (value == 0) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

bool IsPlainArgument(const std::string& text) {
  return !text.empty() && text.find_first_of("\r\n", 0) == std::string::npos && text.find('\0') == std::string::npos;
}

}  // namespace

WinsockFtpSession::WinsockFtpSession(Limits limits) : limits_(limits) {
  WSADATA data;
  winsockStarted_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

WinsockFtpSession::~WinsockFtpSession() {
  Disconnect();
  if (winsockStarted_) ::WSACleanup();
}

void WinsockFtpSession::NoteSilence(long seconds) {
  silent_ = true;
  TraceHook("ftp: nothing received for %ld seconds; giving up", seconds);
  NoteFailure("no answer within " + std::to_string(seconds) + " s");
}

uintptr_t WinsockFtpSession::ConnectTcp(const std::string& host, uint16_t port) {
  if (!winsockStarted_) {
    NoteFailure("cannot connect");
    return kNoSocket;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
    TraceHook("ftp: %s: host name not found", host.c_str());
    NoteFailure("host name not found");
    return kNoSocket;
  }
  int lastError = WSAECONNREFUSED;
  SOCKET result = INVALID_SOCKET;
  for (addrinfo* a = found; a != nullptr && result == INVALID_SOCKET; a = a->ai_next) {
    SOCKET s = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET) {
      lastError = ::WSAGetLastError();
      continue;
    }
    int buffer = kSocketBuffer;
    (void)::setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&buffer), sizeof buffer);
    // Connect without blocking, so the connect limit is ours.
    u_long nonBlocking = 1;
    (void)::ioctlsocket(s, FIONBIO, &nonBlocking);
    if (::connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0) {
      result = s;
    } else if (::WSAGetLastError() == WSAEWOULDBLOCK) {
      fd_set writable;
      fd_set failed;
      FD_ZERO(&writable);
      FD_ZERO(&failed);
      FD_SET(s, &writable);
      FD_SET(s, &failed);
      timeval limit{static_cast<long>(limits_.connectSeconds > 0 ? limits_.connectSeconds : 1), 0};
      const int ready = ::select(0, nullptr, &writable, &failed, &limit);
      if (ready == 0) {
        lastError = WSAETIMEDOUT;
      } else if (ready > 0 && FD_ISSET(s, &writable) && !FD_ISSET(s, &failed)) {
        result = s;
      } else {
        int error = 0;
        int length = sizeof error;
        (void)::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
        lastError = error != 0 ? error : WSAECONNREFUSED;
      }
    } else {
      lastError = ::WSAGetLastError();
    }
    if (result == INVALID_SOCKET) ::closesocket(s);
  }
  ::freeaddrinfo(found);
  if (result == INVALID_SOCKET) {
    const std::string words = ConnectFailureWords(lastError, limits_.connectSeconds);
    TraceHook("ftp: connect to %s:%u: %s (Winsock error %d)", host.c_str(), static_cast<unsigned>(port), words.c_str(),
              lastError);
    NoteFailure(words);
    return kNoSocket;
  }
  u_long blocking = 0;
  (void)::ioctlsocket(result, FIONBIO, &blocking);
  BOOL noDelay = TRUE;
  (void)::setsockopt(result, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
  return static_cast<uintptr_t>(result);
}

WinsockFtpSession::Wait WinsockFtpSession::WaitReadable(uintptr_t socket, Clock::time_point* lastByte,
                                                        bool* toldQuiet) {
  const auto stallLimit = std::chrono::seconds(limits_.stallSeconds > 0 ? limits_.stallSeconds : 1);
  for (;;) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(Sock(socket), &readable);
    timeval poll{0, kLongestPollMilliseconds * 1000};
    const int ready = ::select(0, &readable, nullptr, nullptr, &poll);
    if (ready > 0) return Wait::kReady;
    if (ready < 0) return Wait::kFailed;
    const auto silence = Clock::now() - *lastByte;
    if (!*toldQuiet && onQuiet_ && quietAfter_.count() > 0 && silence >= quietAfter_) {
      *toldQuiet = true;
      onQuiet_();
    }
    if (silence >= stallLimit) return Wait::kSilent;
  }
}

bool WinsockFtpSession::SendLine(const std::string& line) {
  if (control_ == kNoSocket) return false;
  const std::string wire = line + "\r\n";
  size_t sent = 0;
  while (sent < wire.size()) {
    const int n = ::send(Sock(control_), wire.data() + sent, static_cast<int>(wire.size() - sent), 0);
    if (n <= 0) {
      TraceHook("ftp: sending a command: Winsock error %d", ::WSAGetLastError());
      NoteFailure("connection dropped");
      return false;
    }
    sent += static_cast<size_t>(n);
  }
  return true;
}

WinsockFtpSession::Reply WinsockFtpSession::ReadReply() {
  Reply reply;
  if (control_ == kNoSocket) return reply;
  Clock::time_point lastByte = Clock::now();
  bool toldQuiet = false;
  size_t taken = 0;
  int firstCode = 0;
  for (;;) {
    const size_t end = inbox_.find('\n');
    if (end == std::string::npos) {
      if (inbox_.size() > kMaxReplyLine) {
        TraceHook("ftp: a reply line longer than %zu bytes", kMaxReplyLine);
        NoteFailure("unexpected server reply");
        return Reply{};
      }
      const Wait wait = WaitReadable(control_, &lastByte, &toldQuiet);
      if (wait == Wait::kSilent) {
        NoteSilence(limits_.stallSeconds);
        return Reply{};
      }
      char buffer[4096];
      const int n = wait == Wait::kReady ? ::recv(Sock(control_), buffer, sizeof buffer, 0) : -1;
      if (n <= 0) {
        TraceHook("ftp: the control connection closed");
        NoteFailure("connection dropped");
        return Reply{};
      }
      inbox_.append(buffer, static_cast<size_t>(n));
      lastByte = Clock::now();
      toldQuiet = false;
      continue;
    }
    std::string line = inbox_.substr(0, end);
    inbox_.erase(0, end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    taken += line.size();
    if (taken > kMaxReplyBytes) {
      TraceHook("ftp: a reply longer than %zu bytes", kMaxReplyBytes);
      NoteFailure("unexpected server reply");
      return Reply{};
    }
    const bool coded = line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
                       std::isdigit(static_cast<unsigned char>(line[1])) &&
                       std::isdigit(static_cast<unsigned char>(line[2]));
    const int code = coded ? (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0') : 0;
    if (firstCode == 0) {
      if (!coded) {
        TraceHook("ftp: not a reply: %.80s", line.c_str());
        NoteFailure("unexpected server reply");
        return Reply{};
      }
      firstCode = code;
    }
    // A reply ends with the line that starts with its code and a space (or
    // holds the code alone); "NNN-" lines and others before it continue it.
    if (code == firstCode && (line.size() == 3 || line[3] == ' ')) {
      if (code < 100) {
        NoteFailure("unexpected server reply");
        return Reply{};
      }
      reply.code = code;
      reply.text = std::move(line);
      return reply;
    }
  }
}

WinsockFtpSession::Reply WinsockFtpSession::Command(const std::string& line) {
  if (!SendLine(line)) return Reply{};
  Reply reply = ReadReply();
  if (reply.code == 0) {
    DropControl();
  } else if (reply.code >= 400) {
    TraceHook("ftp: %s: %s", line.rfind("PASS ", 0) == 0 ? "PASS" : line.c_str(), reply.text.c_str());
  }
  return reply;
}

void WinsockFtpSession::DropControl() {
  CloseSocket(control_);
  control_ = kNoSocket;
  inbox_.clear();
}

bool WinsockFtpSession::Login() {
  Reply greeting = ReadReply();
  if (greeting.code == 0) {
    DropControl();
    return false;
  }
  if (greeting.code != 220) {
    TraceHook("ftp: greeting: %s", greeting.text.c_str());
    NoteFailure(greeting.code == 421 ? "the server is busy" : "unexpected server reply");
    DropControl();
    return false;
  }
  Reply user = Command("USER anonymous");
  if (user.code == 331) user = Command("PASS anonymous@");
  if (user.code == 230) {
    // Binary for every transfer; listings read the same either way.
    const Reply type = Command("TYPE I");
    if (type.code >= 200 && type.code < 300) return true;
    if (type.code != 0) NoteFailure("unexpected server reply");
  } else if (user.code != 0) {
    NoteFailure("login refused");
  }
  DropControl();
  return false;
}

bool WinsockFtpSession::Connect(const std::string& host, uint16_t port) {
  Disconnect();
  control_ = ConnectTcp(host, port);
  if (control_ == kNoSocket) return false;
  if (!Login()) return false;
  host_ = host;
  port_ = port;
  return true;
}

void WinsockFtpSession::Disconnect() {
  if (control_ != kNoSocket) {
    // A polite goodbye, not waited for.
    const std::string quit = "QUIT\r\n";
    (void)::send(Sock(control_), quit.data(), static_cast<int>(quit.size()), 0);
  }
  DropControl();
  host_.clear();
  port_ = 0;
  dirAbsolute_ = false;
  dirSegments_.clear();
}

std::string WinsockFtpSession::CurrentPath() const {
  std::string path = dirAbsolute_ ? "/" : "";
  for (size_t i = 0; i < dirSegments_.size(); ++i) {
    if (i > 0) path += '/';
    path += dirSegments_[i];
  }
  return path;
}

bool WinsockFtpSession::EnsureControl() {
  if (host_.empty()) return false;
  if (control_ != kNoSocket) return true;
  TraceHook("ftp: connecting again to %s:%u", host_.c_str(), static_cast<unsigned>(port_));
  control_ = ConnectTcp(host_, port_);
  if (control_ == kNoSocket || !Login()) return false;
  const std::string path = CurrentPath();
  if (path.empty()) return true;
  const Reply cwd = Command("CWD " + path);
  if (cwd.code >= 200 && cwd.code < 300) return true;
  if (cwd.code != 0) {
    NoteFailure("access denied by the server");
    DropControl();
  }
  return false;
}

bool WinsockFtpSession::ChangeDirectory(const std::string& directory) {
  if (!EnsureControl()) return false;
  if (!IsPlainArgument(directory)) {
    NoteFailure("unusable directory name");
    return false;
  }
  const Reply cwd = Command("CWD " + directory);
  if (cwd.code < 200 || cwd.code >= 300) {
    if (cwd.code != 0) NoteFailure("access denied by the server");
    return false;
  }
  if (directory[0] == '/') {
    dirAbsolute_ = true;
    dirSegments_.clear();
  }
  size_t start = 0;
  while (start <= directory.size()) {
    size_t slash = directory.find('/', start);
    if (slash == std::string::npos) slash = directory.size();
    if (slash > start) dirSegments_.push_back(directory.substr(start, slash - start));
    start = slash + 1;
  }
  return true;
}

uintptr_t WinsockFtpSession::OpenDataConnection() {
  sockaddr_storage peer{};
  int length = sizeof peer;
  if (::getpeername(Sock(control_), reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
    NoteFailure("connection dropped");
    DropControl();
    return kNoSocket;
  }
  const bool extended = peer.ss_family == AF_INET6;
  const Reply passive = Command(extended ? "EPSV" : "PASV");
  uint16_t port = 0;
  if (passive.code != (extended ? 229 : 227) || !ParsePassivePort(passive.text, extended, &port)) {
    if (passive.code != 0) NoteFailure("unexpected server reply");
    return kNoSocket;
  }
  // The data connection goes to the host of the control connection: a
  // server cannot send the client elsewhere.
  char address[INET6_ADDRSTRLEN] = {};
  const void* raw = extended ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(&peer)->sin6_addr)
                             : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(&peer)->sin_addr);
  if (::inet_ntop(peer.ss_family, raw, address, sizeof address) == nullptr) {
    NoteFailure("cannot connect");
    return kNoSocket;
  }
  return ConnectTcp(address, port);
}

bool WinsockFtpSession::List(size_t maxBytes, std::string* text) {
  if (!EnsureControl()) return false;
  const uintptr_t data = OpenDataConnection();
  if (data == kNoSocket) return false;
  const Reply start = Command("LIST");
  if (start.code != 125 && start.code != 150) {
    CloseSocket(data);
    if (start.code != 0) NoteFailure("the server refused the listing");
    return false;
  }
  std::string listing;
  Clock::time_point lastByte = Clock::now();
  bool toldQuiet = false;
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const Wait wait = WaitReadable(data, &lastByte, &toldQuiet);
    if (wait == Wait::kSilent) {
      CloseSocket(data);
      DropControl();
      NoteSilence(limits_.stallSeconds);
      return false;
    }
    const int n = wait == Wait::kReady ? ::recv(Sock(data), buffer.data(), static_cast<int>(buffer.size()), 0) : -1;
    if (n == 0) break;
    if (n < 0) {
      CloseSocket(data);
      DropControl();
      NoteFailure("connection dropped");
      return false;
    }
    if (static_cast<size_t>(n) > maxBytes - listing.size()) {
      CloseSocket(data);
      DropControl();
      TraceHook("ftp: a listing of more than %zu bytes", maxBytes);
      NoteFailure("the listing is too long");
      return false;
    }
    listing.append(buffer.data(), static_cast<size_t>(n));
    lastByte = Clock::now();
    toldQuiet = false;
  }
  CloseSocket(data);
  const Reply done = ReadReply();
  if (done.code < 200 || done.code >= 300) {
    if (done.code == 0) {
      DropControl();
    } else {
      TraceHook("ftp: LIST: %s", done.text.c_str());
      NoteFailure("connection dropped");
    }
    return false;
  }
  *text = std::move(listing);
  return true;
}

NetworkClient::RetrieveResult WinsockFtpSession::Retrieve(const std::string& name, uint64_t offset, size_t pieceSize,
                                                          const NetworkClient::PieceSink& sink,
                                                          const NetworkClient::SpaceSource& space) {
  using Result = NetworkClient::RetrieveResult;
  if (!IsPlainArgument(name)) {
    NoteFailure("unusable file name");
    return Result::kRefused;
  }
  // A control connection that was lost (or closed by the server while idle,
  // which shows only when a command goes out) is made again once.
  Reply size;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!EnsureControl()) return Result::kBroken;
    silent_ = false;
    size = Command("SIZE " + name);
    // A server that fell silent is not asked again.
    if (size.code != 0 || silent_) break;
  }
  if (size.code == 0) return Result::kBroken;
  // The size the server gives, to tell a transfer cut short from a whole one
  // (a server without SIZE gives none; then its final reply alone judges).
  uint64_t expected = 0;
  const bool sized = size.code == 213 && ParseSize(size.text, &expected);
  if (sized && offset > expected) {
    TraceHook("ftp: %s: an offset of %llu past its %llu bytes", name.c_str(), static_cast<unsigned long long>(offset),
              static_cast<unsigned long long>(expected));
    NoteFailure("the server cannot resume the transfer");
    return Result::kResumeRefused;
  }
  if (sized && offset > 0 && offset == expected) return Result::kComplete;
  const uintptr_t data = OpenDataConnection();
  if (data == kNoSocket) return Result::kBroken;
  if (offset > 0) {
    const Reply rest = Command("REST " + std::to_string(offset));
    if (rest.code != 350) {
      CloseSocket(data);
      if (rest.code == 0) return Result::kBroken;
      NoteFailure("the server cannot resume the transfer");
      return Result::kResumeRefused;
    }
  }
  const Reply start = Command("RETR " + name);
  if (start.code != 125 && start.code != 150) {
    CloseSocket(data);
    if (start.code == 0) return Result::kBroken;
    if (start.code >= 500) {
      if (offset > 0 && start.code == 554) {
        NoteFailure("the server cannot resume the transfer");
        return Result::kResumeRefused;
      }
      NoteFailure(start.code == 550 ? "no such file on the server" : "the server refused to send the file");
      return Result::kRefused;
    }
    NoteFailure("the server refused to send the file");
    return Result::kBroken;
  }

  // The data, received in large reads (the pass asks for small pieces, and
  // each receive under Wine costs a trip through its server) and cut into
  // pieces of pieceSize. Where the caller offers the memory its bytes go to,
  // they are received there and the pieces handed over where they lie;
  // otherwise they are received into `incoming`, whole pieces are handed
  // over from there and the rest gathered in `piece`. Either way the bytes of
  // a piece not yet handed over (`filled` of them) wait at `pending`.
  if (pieceSize == 0) pieceSize = 1;
  std::vector<uint8_t> piece(pieceSize);
  uint8_t* pending = piece.data();
  size_t filled = 0;
  uint64_t received = 0;
  RateGate gate(maxRate_);
  const size_t readSize =
      maxRate_ > 0 ? static_cast<size_t>(std::clamp<uint64_t>(maxRate_ / 16, 1024, 64 * 1024)) : kReadSize;
  std::vector<uint8_t> incoming(readSize);
  Clock::time_point lastByte = Clock::now();
  bool toldQuiet = false;
  enum class End { kEof, kStalled, kDropped, kAborted } end = End::kEof;
  // Hands over the whole pieces among the `count` bytes at `at`; what is
  // left of the last one is kept at `pending`.
  auto deliver = [&](const uint8_t* at, size_t count, bool inPlace) {
    if (inPlace) {
      // The new bytes follow the waiting ones in the caller's memory.
      at = pending;
      count += filled;
      filled = 0;
    }
    while (count > 0) {
      if (filled == 0 && count >= pieceSize) {
        if (!sink(at, pieceSize)) return false;
        at += pieceSize;
        count -= pieceSize;
        continue;
      }
      if (inPlace) {
        pending = const_cast<uint8_t*>(at);
        filled = count;
        return true;
      }
      const size_t take = std::min(count, pieceSize - filled);
      std::memcpy(piece.data() + filled, at, take);
      filled += take;
      at += take;
      count -= take;
      if (filled == pieceSize) {
        filled = 0;
        if (!sink(piece.data(), pieceSize)) return false;
      }
    }
    return true;
  };
  // The data connection does not block: a receive that finds bytes waiting
  // takes them at once, and only an empty one waits (under Wine a wait is a
  // trip through its server, which a busy machine makes long).
  u_long nonBlocking = 1;
  (void)::ioctlsocket(Sock(data), FIONBIO, &nonBlocking);
  while (end == End::kEof) {
    // Where this read goes. The waiting bytes move along when the read goes
    // elsewhere than they lie: into `piece` when there is no room in the
    // caller's memory (a server sending more than it said), and into that
    // memory when room appears there.
    uint8_t* into = incoming.data();
    size_t room = readSize;
    std::span<uint8_t> offered = space ? space() : std::span<uint8_t>();
    const bool inPlace = offered.size() > filled;
    if (inPlace) {
      if (filled > 0 && pending != offered.data()) std::memmove(offered.data(), pending, filled);
      pending = offered.data();
      into = pending + filled;
      room = std::min(readSize, offered.size() - filled);
    } else if (pending != piece.data()) {
      std::memcpy(piece.data(), pending, filled);
      pending = piece.data();
    }
    int n = ::recv(Sock(data), reinterpret_cast<char*>(into), static_cast<int>(room), 0);
    if (n < 0 && ::WSAGetLastError() == WSAEWOULDBLOCK) {
      const Wait wait = WaitReadable(data, &lastByte, &toldQuiet);
      if (wait == Wait::kSilent) {
        end = End::kStalled;
        break;
      }
      if (wait == Wait::kReady) continue;
      n = -1;
    }
    if (n == 0) break;
    if (n < 0) {
      TraceHook("ftp: RETR %s: Winsock error %d", name.c_str(), ::WSAGetLastError());
      end = End::kDropped;
      break;
    }
    lastByte = Clock::now();
    toldQuiet = false;
    received += static_cast<uint64_t>(n);
    gate.Pass(static_cast<size_t>(n));
    if (!deliver(into, static_cast<size_t>(n), inPlace)) end = End::kAborted;
  }
  CloseSocket(data);
  // What arrived before a failure is still handed over, so a file on disk
  // holds every byte received.
  if (end != End::kAborted && filled > 0 && !sink(pending, filled)) end = End::kAborted;
  if (end == End::kAborted) {
    // The server is still sending: the connection is not worth keeping.
    DropControl();
    return Result::kAborted;
  }
  if (end == End::kStalled) {
    DropControl();
    NoteSilence(limits_.stallSeconds);
    return Result::kBroken;
  }
  const Reply done = ReadReply();
  if (done.code == 0) {
    DropControl();
    return Result::kBroken;
  }
  if (done.code < 200 || done.code >= 300 || end == End::kDropped) {
    TraceHook("ftp: RETR %s: %s", name.c_str(), done.text.c_str());
    NoteFailure("connection dropped");
    return Result::kBroken;
  }
  if (sized && received != expected - offset) {
    TraceHook("ftp: RETR %s: %llu bytes received of %llu", name.c_str(), static_cast<unsigned long long>(received),
              static_cast<unsigned long long>(expected - offset));
    NoteFailure(received < expected - offset ? "connection dropped" : "more bytes than the server's size of the file");
    return Result::kBroken;
  }
  return Result::kComplete;
}
