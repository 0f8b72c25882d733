/*
 * Drives the minisign command through the shell for the tests. Each helper builds a command line
 * with every path and text single-quoted, and Run executes it with all output discarded, reporting
 * only whether it exited with status 0. Key making either passes -W or feeds the password on
 * standard input, then reads the public key line back from the .pub file.
 */
#include "tests/support/MinisignTool.h"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>

namespace {

// Wraps text in single quotes for the shell and turns each embedded quote into '\'' (close,
// escaped quote, reopen), so it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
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

bool Run(const std::string& command, const std::string& input = "") {
  // With no input, standard input is /dev/null, so a prompt fails at once instead of waiting on
  // the terminal. With input, printf writes it twice on two lines, answering both the password
  // prompt and its confirmation.
  std::string feed = input.empty() ? " </dev/null" : "";
  std::string full = (input.empty() ? "" : "printf '%s\\n%s\\n' " + Quote(input) + " " + Quote(input) + " | ") +
                     command + feed + " >/dev/null 2>&1";
  int status = std::system(full.c_str());
  // A status of -1 means the shell could not be started, and a command killed by a signal is not
  // WIFEXITED, so both count as failure.
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

MinisignKeys MakeKeys(const std::filesystem::path& dir, const std::string& name, const std::string& password) {
  MinisignKeys keys;
  std::filesystem::path pub = dir / (name + ".pub");
  std::filesystem::path key = dir / (name + ".key");
  std::string command = "minisign -G -f -p " + Quote(pub.string()) + " -s " + Quote(key.string());
  // On failure the default MinisignKeys comes back with empty paths. -f lets a later run in the
  // same directory overwrite the pair.
  if (!Run(password.empty() ? command + " -W" : command, password)) return keys;
  std::ifstream in(pub);
  std::string line;
  // Line one of a .pub file is its untrusted comment, so the second read keeps the key line
  // itself.
  std::getline(in, line);
  std::getline(in, line);
  keys.publicKey = pub;
  keys.secretKey = key;
  keys.publicKeyLine = line;
  return keys;
}

}  // namespace

MinisignKeys MakeMinisignKeys(const std::filesystem::path& dir, const std::string& name) {
  return MakeKeys(dir, name, "");
}

MinisignKeys MakeMinisignKeysWithPassword(const std::filesystem::path& dir, const std::string& name,
                                          const std::string& password) {
  return MakeKeys(dir, name, password);
}

bool MinisignSign(const MinisignKeys& keys, const std::filesystem::path& file, bool legacy,
                  const std::string& trustedComment) {
  std::string command = "minisign -S -s " + Quote(keys.secretKey.string()) + " -m " + Quote(file.string());
  if (legacy) command += " -l";
  if (!trustedComment.empty()) command += " -t " + Quote(trustedComment);
  return Run(command);
}

bool MinisignVerifies(const MinisignKeys& keys, const std::filesystem::path& file) {
  return Run("minisign -V -p " + Quote(keys.publicKey.string()) + " -m " + Quote(file.string()));
}
