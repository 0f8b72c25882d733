#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "transport/NetworkClient.h"

// The FTP side of the Windows network client, spoken over Winsock: one
// control connection, logged in anonymously and kept between requests, and a
// passive data connection for each listing and retrieval (PASV, EPSV when
// the control connection is IPv6; the data address is the control
// connection's peer, whatever the server names).
//
// WinINet's own FTP calls cannot give what the patch pass relies on: they
// cannot start a file at an offset, they end a dropped data connection as a
// complete transfer without a look at the final reply, and the Wine build
// players run them on blocks for good on a server that stops sending and
// reads some listings wrongly. Here every wait has a limit (connectSeconds
// to connect, stallSeconds of silence on a reply or a transfer), a
// retrieval is complete only when the server's final reply says so and the
// bytes match the size it gave, and REST starts a file where a broken
// transfer stopped.
//
// Every failure notes its reason (FailureNote) in the libcurl client's
// words. Names are bytes, sent as they are; a name with a line break is
// refused. The header holds no Winsock types.
class WinsockFtpSession {
 public:
  struct Limits {
    long connectSeconds = 30;
    long stallSeconds = 60;
  };

  explicit WinsockFtpSession(Limits limits);
  ~WinsockFtpSession();
  WinsockFtpSession(const WinsockFtpSession&) = delete;
  WinsockFtpSession& operator=(const WinsockFtpSession&) = delete;

  // Connects to `host` (a name or an address, already checked to be plain)
  // on `port` and logs in. On failure nothing is held.
  bool Connect(const std::string& host, uint16_t port);
  // Drops the connection and forgets the server.
  void Disconnect();
  // True from a successful Connect until Disconnect, also while the control
  // connection itself is lost (the next command makes it again).
  bool connected() const { return !host_.empty(); }

  // CWD; the directory is remembered so a new control connection returns to
  // it. On failure the current directory is unchanged.
  bool ChangeDirectory(const std::string& directory);
  // The raw LIST text of the current directory, at most `maxBytes`.
  bool List(size_t maxBytes, std::string* text);
  // Receives in place where `space` offers memory (NetworkClient's
  // SetReceiveSpace).
  NetworkClient::RetrieveResult Retrieve(const std::string& name, uint64_t offset, size_t pieceSize,
                                         const NetworkClient::PieceSink& sink,
                                         const NetworkClient::SpaceSource& space = nullptr);

  void SetReceiveRateLimit(uint64_t bytesPerSecond) { maxRate_ = bytesPerSecond; }
  void SetQuietWatch(std::chrono::milliseconds after, NetworkClient::QuietSink onQuiet) {
    quietAfter_ = after;
    onQuiet_ = std::move(onQuiet);
  }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr uintptr_t kNoSocket = ~uintptr_t{0};

  // One reply of the server: its code (0 when none came: the connection was
  // lost, fell silent or sent something that is not a reply) and its text.
  struct Reply {
    int code = 0;
    std::string text;
  };
  enum class Wait { kReady, kSilent, kFailed };

  bool Login();
  // Makes the control connection again (login and directory included) when
  // it was lost.
  bool EnsureControl();
  void DropControl();
  Reply Command(const std::string& line);
  Reply ReadReply();
  bool SendLine(const std::string& line);
  // Waits until `socket` has something to read, telling the quiet watch on
  // the way; kSilent after stallSeconds since `*lastByte`.
  Wait WaitReadable(uintptr_t socket, Clock::time_point* lastByte, bool* toldQuiet);
  // A connected TCP socket, or kNoSocket with the reason noted.
  uintptr_t ConnectTcp(const std::string& host, uint16_t port);
  uintptr_t OpenDataConnection();
  std::string CurrentPath() const;
  void NoteSilence(long seconds);

  Limits limits_;
  bool winsockStarted_ = false;
  bool silent_ = false;  // the last wait ended in silence
  uintptr_t control_ = kNoSocket;
  std::string inbox_;  // control bytes read past the last reply
  std::string host_;
  uint16_t port_ = 0;
  bool dirAbsolute_ = false;
  std::vector<std::string> dirSegments_;
  uint64_t maxRate_ = 0;
  std::chrono::milliseconds quietAfter_{0};
  NetworkClient::QuietSink onQuiet_;
};
