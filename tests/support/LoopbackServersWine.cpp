// The loopback test servers for the Windows test programs, which run under
// Wine: the servers are the same Python scripts as on Linux, started as Unix
// programs (Wine starts those as it starts Windows programs). Such a program
// gets neither our pipes nor a handle we could wait on or terminate, so the
// server's port and process id come through files, and it is stopped with
// kill(1), started the same way.

// winsock2.h must come before windows.h, so each is a group of its own.
#include <winsock2.h>

#include <windows.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "tests/support/LoopbackServers.h"
#include "tests/support/Sandbox.h"

namespace {

constexpr int kStartTimeoutMs = 20000;

// The Unix path Wine maps `path` to; empty when Wine does not say (then this
// is not Wine, and the servers cannot be started).
std::string UnixPath(const std::filesystem::path& path) {
  using Converter = char*(__cdecl*)(const wchar_t*);
  static Converter convert = reinterpret_cast<Converter>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (convert == nullptr) return std::string();
  const std::wstring absolute = std::filesystem::absolute(path).wstring();
  char* text = convert(absolute.c_str());
  if (text == nullptr) return std::string();
  std::string result = text;
  ::HeapFree(::GetProcessHeap(), 0, text);
  return result;
}

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// Runs `script` with /bin/sh as a Unix program, without waiting for it.
bool StartShell(const std::string& script) {
  std::string line = "sh -c \"" + script + "\"";
  std::wstring wide(line.begin(), line.end());
  std::vector<wchar_t> buffer(wide.begin(), wide.end());
  buffer.push_back(L'\0');
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(L"Z:\\bin\\sh", buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
    std::fprintf(stderr, "LoopbackServer: cannot start /bin/sh (error %lu)\n", ::GetLastError());
    return false;
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return true;
}

std::string ReadText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void KeepLoopbackOffProxies() {
  const char* current = std::getenv("no_proxy");
  std::string value = current ? current : "";
  if (value.find("127.0.0.1") != std::string::npos) return;
  if (!value.empty()) value += ",";
  value += "127.0.0.1,localhost";
  ::SetEnvironmentVariableA("no_proxy", value.c_str());
  _putenv_s("no_proxy", value.c_str());
}

// The server's Unix process, by its id; kill(1) is a Unix program too.
void KillAndWait(long pid) {
  if (pid <= 0) return;
  StartShell("kill -9 " + std::to_string(pid));
  // Gone once its entry in /proc is, or shows a process that has ended and
  // waits to be reaped (state Z: nothing here reaps it).
  const std::filesystem::path stat = "Z:\\proc\\" + std::to_string(pid) + "\\stat";
  for (int i = 0; i < 200; ++i) {
    const std::string text = ReadText(stat);
    const size_t paren = text.rfind(')');
    if (text.empty() || (paren != std::string::npos && text.compare(paren, 3, ") Z") == 0)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

std::unique_ptr<LoopbackServer> LoopbackServer::Start(Kind kind, const std::filesystem::path& root,
                                                      const std::vector<std::string>& extraArgs) {
  KeepLoopbackOffProxies();
  // The files live as long as the server: their folder is removed with it.
  Sandbox scratch;
  Sandbox* files = &scratch;
  const std::string portFile = UnixPath(files->path() / "port");
  const std::string pidFile = UnixPath(files->path() / "pid");
  const std::string unixRoot = UnixPath(root);
  if (portFile.empty() || unixRoot.empty()) {
    std::fprintf(stderr, "LoopbackServer: not running under Wine; no Unix path for the servers\n");
    return nullptr;
  }
  const std::string script =
      std::string(PATCH_TEST_SERVERS_DIR) + (kind == Kind::kFtp ? "/ftp_server.py" : "/http_server.py");
  std::string command = "echo $$ > " + ShellQuote(pidFile) + "; exec /usr/bin/python3 " + ShellQuote(script) +
                        " --root " + ShellQuote(unixRoot) + " --port 0";
  // A file named in an argument (a listing, a log) is named by its Unix
  // path, which is the one the server sees.
  for (const std::string& arg : extraArgs) {
    const bool windowsPath = arg.size() > 2 && std::isalpha(static_cast<unsigned char>(arg[0])) && arg[1] == ':' &&
                             (arg[2] == '\\' || arg[2] == '/');
    const std::string unixArg = windowsPath ? UnixPath(arg) : std::string();
    command += " " + ShellQuote(unixArg.empty() ? arg : unixArg);
  }
  command += " > " + ShellQuote(portFile);
  if (!StartShell(command)) return nullptr;

  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    line = ReadText(files->path() / "port");
    if (line.find('\n') != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const long pid = std::strtol(ReadText(files->path() / "pid").c_str(), nullptr, 10);
  const long port = std::strtol(line.c_str(), nullptr, 10);
  if (line.find('\n') == std::string::npos || port <= 0 || port > 65535) {
    std::fprintf(stderr, "LoopbackServer: %s did not report a port\n", script.c_str());
    KillAndWait(pid);
    return nullptr;
  }
  std::unique_ptr<LoopbackServer> server(new LoopbackServer(static_cast<pid_t>(pid), static_cast<uint16_t>(port)));
  return server;
}

LoopbackServer::~LoopbackServer() { KillAndWait(pid_); }

std::string LoopbackServer::hostPort() const { return "127.0.0.1:" + std::to_string(port_); }

std::unique_ptr<LoopbackServer> StartFtpServer(const std::filesystem::path& root,
                                               const std::vector<std::string>& extraArgs) {
  return LoopbackServer::Start(LoopbackServer::Kind::kFtp, root, extraArgs);
}

std::unique_ptr<LoopbackServer> StartHttpServer(const std::filesystem::path& root,
                                                const std::vector<std::string>& extraArgs) {
  return LoopbackServer::Start(LoopbackServer::Kind::kHttp, root, extraArgs);
}

uint16_t ClosedLoopbackPort() {
  WSADATA data;
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return 1;
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  uint16_t port = 1;
  if (s != INVALID_SOCKET) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port = ntohs(address.sin_port);
    }
    // Bound but never listening: connecting is refused, and closing frees it.
    ::closesocket(s);
  }
  ::WSACleanup();
  return port;
}
