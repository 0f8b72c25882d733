#pragma once

// A minimal server on 127.0.0.1 inside the fuzzing process, so that the real
// libcurl client and our code behind it see the fuzz input as a server's
// answer. HTTP: each connection's request is read to its blank line, then the
// current answer is sent raw and the connection closed. FTP: an anonymous
// login, PWD, CWD, TYPE and EPSV/PASV are answered; LIST sends the current
// answer over the data connection; everything else is refused.
//
// The answer is set before each request from the fuzzing thread; the server
// thread only reads it while that request runs.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

class LoopbackResponder {
 public:
  enum class Kind { kHttp, kFtp };

  explicit LoopbackResponder(Kind kind) : kind_(kind) {
    listener_ = Listen(&port_);
    if (kind_ == Kind::kFtp) dataListener_ = Listen(&dataPort_);
    std::thread([this] { Serve(); }).detach();
  }

  uint16_t port() const { return port_; }

  void SetAnswer(std::string answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = std::move(answer);
  }

 private:
  static int Listen(uint16_t* port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0) {
      std::abort();
    }
    socklen_t length = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    *port = ntohs(addr.sin_port);
    return fd;
  }

  std::string Answer() {
    std::lock_guard<std::mutex> lock(mutex_);
    return answer_;
  }

  static void SendAll(int fd, const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
      ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  }

  // One line up to CRLF; false when the peer went away.
  static bool ReadLine(int fd, std::string& line) {
    line.clear();
    char c;
    while (recv(fd, &c, 1, 0) == 1) {
      if (c == '\n') return true;
      if (c != '\r') line += c;
      if (line.size() > 4096) return false;
    }
    return false;
  }

  void Serve() {
    for (;;) {
      int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      // Replies go out as small writes; without this each waits for a
      // delayed acknowledgement.
      int one = 1;
      setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      if (kind_ == Kind::kHttp) {
        ServeHttp(client);
      } else {
        ServeFtp(client);
      }
      close(client);
    }
  }

  void ServeHttp(int client) {
    std::string line;
    while (ReadLine(client, line) && !line.empty()) {
    }
    SendAll(client, Answer());
    shutdown(client, SHUT_WR);
  }

  // libcurl 7.88 stalls for its whole one-second wait when the passive
  // reply is already readable the moment it sends EPSV/PASV: it reads the
  // reply, but does not start the data connection until its poll times out.
  // A real server is never that quick; a millisecond's pause makes this one
  // behave like it, and the target runs hundreds of inputs a second instead
  // of a handful.
  static void HoldPassiveReply() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

  void ServeFtp(int client) {
    SendAll(client, "220 ready\r\n");
    std::string line;
    while (ReadLine(client, line)) {
      std::string verb = line.substr(0, line.find(' '));
      if (verb == "USER") {
        SendAll(client, "331 password\r\n");
      } else if (verb == "PASS") {
        SendAll(client, "230 logged in\r\n");
      } else if (verb == "PWD") {
        SendAll(client, "257 \"/\"\r\n");
      } else if (verb == "CWD") {
        SendAll(client, "250 ok\r\n");
      } else if (verb == "TYPE") {
        SendAll(client, "200 ok\r\n");
      } else if (verb == "EPSV") {
        HoldPassiveReply();
        SendAll(client, "229 passive (|||" + std::to_string(dataPort_) + "|)\r\n");
      } else if (verb == "PASV") {
        HoldPassiveReply();
        SendAll(client, "227 passive (127,0,0,1," + std::to_string(dataPort_ / 256) + "," +
                            std::to_string(dataPort_ % 256) + ")\r\n");
      } else if (verb == "LIST" || verb == "NLST") {
        SendAll(client, "150 listing\r\n");
        int data = accept4(dataListener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (data >= 0) {
          SendAll(data, Answer());
          close(data);
        }
        SendAll(client, "226 done\r\n");
      } else if (verb == "QUIT") {
        SendAll(client, "221 bye\r\n");
        return;
      } else {
        SendAll(client, "502 not here\r\n");
      }
    }
  }

  Kind kind_;
  int listener_ = -1;
  int dataListener_ = -1;
  uint16_t port_ = 0;
  uint16_t dataPort_ = 0;
  std::mutex mutex_;
  std::string answer_;
};

// Keeps libcurl on the loopback: any host but 127.0.0.1 would go through a
// proxy at a port where nothing listens, so an answer that redirects
// elsewhere cannot cause traffic off this machine.
inline void PinNetworkToLoopback() {
  for (const char* name :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ftp_proxy", "ALL_PROXY", "all_proxy"}) {
    setenv(name, "http://127.0.0.1:9", 1);
  }
  setenv("no_proxy", "127.0.0.1", 1);
  setenv("NO_PROXY", "127.0.0.1", 1);
}
