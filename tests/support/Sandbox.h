#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// A fresh temporary directory for one test, removed with everything in it when
// the Sandbox goes out of scope. Tests that write files do so only in here.
class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  // Byte helpers for fixtures.
  static std::vector<uint8_t> readFile(const std::filesystem::path& file);
  static void writeFile(const std::filesystem::path& file, const std::vector<uint8_t>& bytes);
  static void writeFile(const std::filesystem::path& file, const std::string& text);

 private:
  std::filesystem::path path_;
};

// Changes the current directory for the lifetime of the object (the client
// works relative to the game directory) and restores it afterwards.
class ScopedChdir {
 public:
  explicit ScopedChdir(const std::filesystem::path& dir);
  ~ScopedChdir();
  ScopedChdir(const ScopedChdir&) = delete;
  ScopedChdir& operator=(const ScopedChdir&) = delete;

 private:
  std::filesystem::path previous_;
};
