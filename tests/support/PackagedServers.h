#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

// A server program installed from a Debian package (vsftpd, nginx), started
// on 127.0.0.1 with a private configuration written into `workDir`, serving
// `root`. The tests check the client against the servers publishers run, not
// only against the project's own. Start returns once the port accepts
// connections; the destructor ends the server by its process id and reaps it.
class PackagedServer {
 public:
  enum class Kind { kVsftpd, kNginx };

  // Null when the program is not installed, cannot serve as asked (vsftpd
  // needs root to keep anonymous users in `root`) or does not come up within
  // a few seconds; `why` then says which.
  static std::unique_ptr<PackagedServer> Start(Kind kind, const std::filesystem::path& root,
                                               const std::filesystem::path& workDir, std::string* why);

  ~PackagedServer();
  PackagedServer(const PackagedServer&) = delete;
  PackagedServer& operator=(const PackagedServer&) = delete;

  // "127.0.0.1:PORT".
  std::string hostPort() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  PackagedServer(pid_t pid, uint16_t port) : pid_(pid), port_(port) {}

  pid_t pid_;
  uint16_t port_;
};
