#include "tests/support/PackagedServers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "tests/support/LoopbackServers.h"

namespace {

constexpr const char* kVsftpd = "/usr/sbin/vsftpd";
constexpr const char* kNginx = "/usr/sbin/nginx";

bool Accepts(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

void KillAndReap(pid_t pid) {
  ::kill(pid, SIGKILL);
  // waitpid is retried only when a signal interrupted it, so the killed child is always collected
  // and leaves no zombie.
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

bool WriteText(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  // Returns the stream's state after the write, so a failed open or a failed write gives false.
  return static_cast<bool>(out);
}

}  // namespace

std::unique_ptr<PackagedServer> PackagedServer::Start(Kind kind, const std::filesystem::path& root,
                                                      const std::filesystem::path& workDir, std::string* why) {
  const char* program = kind == Kind::kVsftpd ? kVsftpd : kNginx;
  if (::access(program, X_OK) != 0) {
    *why = std::string(program) + " is not installed";
    return nullptr;
  }
  // Without root vsftpd cannot shut anonymous users into their folder, so
  // the absolute patch folder would be looked up on the whole system.
  if (kind == Kind::kVsftpd && ::geteuid() != 0) {
    *why = "vsftpd serves anonymous users from their own folder only when started as root";
    return nullptr;
  }
  std::error_code error;
  // The error is not checked here. A work directory that cannot be made shows up later, when
  // writing the config file fails.
  std::filesystem::create_directories(workDir, error);
  const uint16_t port = ClosedLoopbackPort();
  std::vector<std::string> args;
  if (kind == Kind::kVsftpd) {
    // Anonymous, read-only, passive, in the foreground. The empty directory
    // is where vsftpd locks itself away when it needs no files.
    const std::filesystem::path empty = workDir / "empty";
    std::filesystem::create_directories(empty, error);
    std::filesystem::permissions(empty, std::filesystem::perms(0755), error);
    std::string config =
        "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" + std::to_string(port) +
        "\nbackground=NO\nanonymous_enable=YES\nno_anon_password=YES\nlocal_enable=NO\nwrite_enable=NO\n"
        "anon_root=" +
        root.string() + "\nsecure_chroot_dir=" + empty.string() +
        "\npasv_enable=YES\nseccomp_sandbox=NO\nxferlog_enable=NO\nsyslog_enable=NO\nuse_localtime=NO\n"
        "vsftpd_log_file=" +
        (workDir / "vsftpd.log").string() + "\n";
    const std::filesystem::path file = workDir / "vsftpd.conf";
    if (!WriteText(file, config)) {
      *why = "cannot write " + file.string();
      return nullptr;
    }
    // vsftpd takes the path of its config file as its only argument.
    args = {kVsftpd, file.string()};
  } else {
    // Every nginx temp path points into the work directory, so the server writes none of its files
    // outside it.
    const std::filesystem::path temp = workDir / "temp";
    std::filesystem::create_directories(temp, error);
    const std::string t = temp.string();
    const std::string config =
        "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + (workDir / "nginx.pid").string() +
        ";\nerror_log " + (workDir / "error.log").string() +
        ";\nevents { worker_connections 64; }\nhttp {\n  access_log off;\n"
        "  client_body_temp_path " +
        t + "/body;\n  proxy_temp_path " + t + "/proxy;\n  fastcgi_temp_path " + t + "/fastcgi;\n  uwsgi_temp_path " +
        t + "/uwsgi;\n  scgi_temp_path " + t +
        "/scgi;\n  default_type application/octet-stream;\n  server {\n    listen 127.0.0.1:" + std::to_string(port) +
        ";\n    root " + root.string() + ";\n  }\n}\n";
    const std::filesystem::path file = workDir / "nginx.conf";
    if (!WriteText(file, config)) {
      *why = "cannot write " + file.string();
      return nullptr;
    }
    // -e sets the error log before the config is read, and -p makes the work directory nginx's
    // prefix.
    args = {kNginx, "-e", (workDir / "error.log").string(), "-p", workDir.string(), "-c", file.string()};
  }
  std::vector<char*> argv;
  // argv points into the strings held by args. args is not changed again and lives until execv in
  // the child's copy of memory.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // Taken before fork, so the child can tell whether its parent has changed since it was forked.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    *why = "fork failed";
    return nullptr;
  }
  if (pid == 0) {
    // The server dies with the test process even if the test crashes.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl ran, the death signal would never come. The child then quits
    // with 127 instead of starting a server nobody will stop.
    if (::getppid() != parent) ::_exit(127);
    // Standard input and output go to /dev/null, while standard error stays the test process's.
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, STDIN_FILENO);
      ::dup2(null, STDOUT_FILENO);
    }
    ::execv(program, argv.data());
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (Accepts(port)) return std::unique_ptr<PackagedServer>(new PackagedServer(pid, port));
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      *why = std::string(program) + " ended at start (status " + std::to_string(status) + ")";
      return nullptr;
    }
    // A 50 ms pause gives about 200 checks within the 10-second deadline.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // On a timeout the child may still be running, so it is killed and reaped before Start reports
  // failure.
  KillAndReap(pid);
  *why = std::string(program) + " did not listen on port " + std::to_string(port);
  return nullptr;
}

PackagedServer::~PackagedServer() { KillAndReap(pid_); }
