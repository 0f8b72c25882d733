#pragma once

#include <unistd.h>

#include <utility>

// Owns one POSIX file descriptor (-1 means none) and closes it when it goes
// out of scope. Dropping a descriptor with reset() ignores what close says;
// a writer that must know whether its bytes made it calls close() instead,
// because a delayed write error is only reported there.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

  // Gives up ownership without closing; the caller closes the result.
  int release() { return std::exchange(fd_, -1); }

  // Closes the descriptor held (its result ignored) and takes `fd`.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

  // Closes the descriptor and returns whether closing succeeded (errno tells
  // why not); true when nothing was held. The object holds nothing
  // afterwards either way.
  [[nodiscard]] bool close() {
    const int fd = release();
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_ = -1;
};
