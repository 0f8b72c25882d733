// The Windows runner: dpk.exe beside the test program, started with
// CreateProcess and its output captured through files.

#include <windows.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "tests/tools/DpkRunner.h"

namespace {

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// dpk.exe in the test program's own directory (the build puts both in bin/).
std::wstring DpkProgram() {
  std::wstring self(MAX_PATH, L'\0');
  // GetModuleFileNameW returns the number of characters written, without the terminator, so resize
  // drops the unused zeros.
  const DWORD length = ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  self.resize(length);
  return (std::filesystem::path(self).parent_path() / L"dpk.exe").wstring();
}

// One argument quoted as the C runtime splits a command line: inside quotes,
// backslashes count only before a quote, where they are doubled.
void AppendQuoted(const std::wstring& word, std::wstring& line) {
  line += L'"';
  size_t backslashes = 0;
  for (const wchar_t c : word) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are doubled, plus one more, only before a quote. Trace: for a\"b the pending
    // backslash count is 1, so three backslashes and then the quote are written, giving "a\\\"b".
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// The argument as the program's ANSI code page reads it back.
std::wstring Widen(const std::string& bytes) {
  if (bytes.empty()) return std::wstring();
  // The first call only measures the length and the second converts. Empty input is handled above,
  // because a zero length would make the call fail.
  const int size = ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), size);
  return wide;
}

HANDLE OpenForChild(const std::wstring& path, bool write) {
  // The handles are made inheritable so that CreateProcessW, with inheritance on, passes them to
  // the child as its standard handles.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return ::CreateFileW(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

std::vector<std::string> DpkResult::errLines() const {
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

DpkResult runDpk(const std::filesystem::path& scratch, const std::vector<std::string>& args) {
  const std::filesystem::path outPath = scratch / ".dpk-stdout";
  const std::filesystem::path errPath = scratch / ".dpk-stderr";
  const std::wstring program = DpkProgram();
  std::wstring line;
  AppendQuoted(program, line);
  for (const std::string& arg : args) {
    line += L' ';
    AppendQuoted(Widen(arg), line);
  }
  DpkResult result;
  HANDLE in = OpenForChild(L"NUL", false);
  HANDLE out = OpenForChild(outPath.wstring(), true);
  HANDLE err = OpenForChild(errPath.wstring(), true);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  const BOOL started =
      in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE &&
      ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
  // The parent closes its copies whether or not the start succeeded; the child keeps its own
  // inherited ones.
  for (HANDLE handle : {in, out, err}) {
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
  if (!started) return result;
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  // The exit code becomes the status. It stays -1 only if the code cannot be read.
  if (::GetExitCodeProcess(process.hProcess, &code)) result.status = static_cast<int>(code);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  result.out = slurp(outPath);
  result.err = slurp(errPath);
  // remove is given an error_code, so a capture file that cannot be removed does not throw out of
  // the runner.
  std::error_code ignored;
  std::filesystem::remove(outPath, ignored);
  std::filesystem::remove(errPath, ignored);
  return result;
}
