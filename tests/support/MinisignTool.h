#pragma once

#include <filesystem>
#include <string>

// The minisign program, run by the tests to make keys and signatures that our
// code did not make, and to check the signatures our code makes.
struct MinisignKeys {
  std::filesystem::path publicKey;  // NAME.pub
  std::filesystem::path secretKey;  // NAME.key, stored without a password
  std::string publicKeyLine;        // the .pub file's second line
};

// Makes a key pair NAME.pub / NAME.key in `dir` with `minisign -G -W`; the
// paths are empty when minisign failed.
MinisignKeys MakeMinisignKeys(const std::filesystem::path& dir, const std::string& name);

// The same, the secret key protected by `password` (given on standard input).
MinisignKeys MakeMinisignKeysWithPassword(const std::filesystem::path& dir, const std::string& name,
                                          const std::string& password);

// `minisign -S` on `file` into FILE.minisig (prehashed, or the legacy kind),
// with an optional trusted comment. True when minisign succeeded.
bool MinisignSign(const MinisignKeys& keys, const std::filesystem::path& file, bool legacy = false,
                  const std::string& trustedComment = "");

// `minisign -V` of `file` against FILE.minisig. True when it verifies.
bool MinisignVerifies(const MinisignKeys& keys, const std::filesystem::path& file);
