/*
 * Gives each Sandbox a new, uniquely named directory under the system temp directory and removes
 * it with all its contents on destruction. The file helpers read and write whole files in binary
 * mode. ScopedChdir switches the working directory and restores it when it goes out of scope.
 */
#include "tests/support/Sandbox.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>

Sandbox::Sandbox() {
  // create_directory fails on an existing name, so a clash only means
  // another try (the C library's mkdtemp is not on every system).
  static std::random_device seed;
  // One random_device is shared by all sandboxes and seeds a fresh generator for each, so
  // sandboxes in one run get different names.
  std::mt19937_64 random(seed());
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[20];
    // Keeps the low 48 bits as 12 hex digits, giving a name such as patchtest-00a1b2c3d4e5. The
    // buffer holds those 12 digits plus the terminator.
    std::snprintf(suffix, sizeof suffix, "%012llx", static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
    std::filesystem::path candidate = base / ("patchtest-" + std::string(suffix));
    std::error_code error;
    if (std::filesystem::create_directory(candidate, error)) {
      path_ = candidate;
      return;
    }
    // A taken name returns false with no error, and the loop tries another. Any other failure
    // throws at once.
    if (error) throw std::runtime_error("cannot create a sandbox in " + base.string() + ": " + error.message());
  }
  throw std::runtime_error("no free sandbox name in " + base.string());
}

Sandbox::~Sandbox() {
  std::error_code ignored;
  // Errors are ignored so that the destructor never throws.
  std::filesystem::remove_all(path_, ignored);
}

std::vector<uint8_t> Sandbox::readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // A file that cannot be opened reads back as an empty vector.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Sandbox::writeFile(const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void Sandbox::writeFile(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

// The old directory is saved before the change. If the change throws, no object exists and nothing
// needs restoring.
ScopedChdir::ScopedChdir(const std::filesystem::path& dir) : previous_(std::filesystem::current_path()) {
  std::filesystem::current_path(dir);
}

ScopedChdir::~ScopedChdir() {
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
}
