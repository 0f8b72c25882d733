#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// A test server on 127.0.0.1 run as a child process: the anonymous FTP server
// (tests/servers/ftp_server.py) or the HTTP server (http_server.py), serving
// one directory. Start waits until the server has printed its port; the
// destructor kills the child and reaps it. Extra arguments select the fault
// knobs the scripts document (for example {"--drop-after", "1000"}).
//
// Also makes sure libcurl will not send loopback traffic to a proxy from the
// environment (127.0.0.1 is added to no_proxy).
class LoopbackServer {
 public:
  enum class Kind { kFtp, kHttp };

  // Null when the server could not be started within a few seconds (the
  // reason is printed to stderr).
  static std::unique_ptr<LoopbackServer> Start(Kind kind, const std::filesystem::path& root,
                                               const std::vector<std::string>& extraArgs = {});

  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  uint16_t port() const { return port_; }
  // "127.0.0.1:PORT", as a host with a port for the transport.
  std::string hostPort() const;

 private:
  LoopbackServer(pid_t pid, uint16_t port) : pid_(pid), port_(port) {}

  pid_t pid_;
  uint16_t port_;
};

// Shorthands for the two kinds.
std::unique_ptr<LoopbackServer> StartFtpServer(const std::filesystem::path& root,
                                               const std::vector<std::string>& extraArgs = {});
std::unique_ptr<LoopbackServer> StartHttpServer(const std::filesystem::path& root,
                                                const std::vector<std::string>& extraArgs = {});

// A TCP port on 127.0.0.1 that nothing listens on (bound, then released), for
// connection-refused tests.
uint16_t ClosedLoopbackPort();
