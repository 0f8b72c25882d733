/*
 * Starts a Python test server as a child process and learns its port from the first line the child
 * writes to a pipe. Start builds the arguments, forks, points the child's stdout at the pipe and
 * execs; the parent polls the pipe until it sees a newline or the deadline passes. The destructor,
 * and any start that fails after the fork, kill and reap the child. ClosedLoopbackPort asks the
 * kernel for a free loopback port without listening on it.
 */
#include "tests/support/LoopbackServers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kPython = "/usr/bin/python3";
constexpr int kStartTimeoutMs = 20000;

void KeepLoopbackOffProxies() {
  const char* current = std::getenv("no_proxy");
  std::string value = current ? current : "";
  if (value.find("127.0.0.1") != std::string::npos) return;
  if (!value.empty()) value += ",";
  value += "127.0.0.1,localhost";
  ::setenv("no_proxy", value.c_str(), 1);
}

void KillAndReap(pid_t pid) {
  ::kill(pid, SIGKILL);
  // A waitpid interrupted by a signal is retried, so the killed child is always reaped and leaves
  // no zombie.
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::unique_ptr<LoopbackServer> LoopbackServer::Start(Kind kind, const std::filesystem::path& root,
                                                      const std::vector<std::string>& extraArgs) {
  KeepLoopbackOffProxies();
  std::filesystem::path script =
      std::filesystem::path(PATCH_TEST_SERVERS_DIR) / (kind == Kind::kFtp ? "ftp_server.py" : "http_server.py");
  std::vector<std::string> args = {kPython, script.string(), "--root", root.string(), "--port", "0"};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int pipeFds[2];
  // O_CLOEXEC keeps both pipe ends out of the exec'd server; only the stdout made by dup2, which
  // does not carry the flag, survives the exec.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    std::perror("LoopbackServer: pipe");
    return nullptr;
  }
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    std::perror("LoopbackServer: fork");
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    return nullptr;
  }
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec. The server dies
    // with the test process even if the test crashes.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died between fork and prctl, the death signal would never arrive, so the child
    // exits instead of running orphaned.
    if (::getppid() != parent) ::_exit(127);
    ::dup2(pipeFds[1], STDOUT_FILENO);
    ::execv(kPython, argv.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);

  // The first line on the server's stdout is its port.
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
  // Each poll waits only for the time still left; a timeout, poll error, end of file or read error
  // all end the wait without a full line.
  while (line.find('\n') == std::string::npos) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd pfd{pipeFds[0], POLLIN, 0};
    if (left <= 0 || ::poll(&pfd, 1, static_cast<int>(left)) <= 0) break;
    char buffer[64];
    ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
    if (got <= 0) break;
    line.append(buffer, static_cast<size_t>(got));
  }
  ::close(pipeFds[0]);
  // strtol stops at the newline, so anything after the first line is ignored; a line without
  // digits gives 0, which fails the range check.
  long port = std::strtol(line.c_str(), nullptr, 10);
  if (line.find('\n') == std::string::npos || port <= 0 || port > 65535) {
    std::fprintf(stderr, "LoopbackServer: %s did not report a port\n", script.c_str());
    KillAndReap(pid);
    return nullptr;
  }
  return std::unique_ptr<LoopbackServer>(new LoopbackServer(pid, static_cast<uint16_t>(port)));
}

LoopbackServer::~LoopbackServer() { KillAndReap(pid_); }

std::string LoopbackServer::hostPort() const { return "127.0.0.1:" + std::to_string(port_); }

std::unique_ptr<LoopbackServer> StartFtpServer(const std::filesystem::path& root,
                                               const std::vector<std::string>& extraArgs) {
  return LoopbackServer::Start(LoopbackServer::Kind::kFtp, root, extraArgs);
}

std::unique_ptr<LoopbackServer> StartHttpServer(const std::filesystem::path& root,
                                                const std::vector<std::string>& extraArgs) {
  return LoopbackServer::Start(LoopbackServer::Kind::kHttp, root, extraArgs);
}

// Binding to port 0 makes the kernel pick a free port; if socket, bind or getsockname fails, 1 is
// returned instead.
uint16_t ClosedLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  uint16_t port = 1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  // Bound but never listening: connecting is refused, and closing frees it.
  ::close(fd);
  return port;
}
