/*
 * Converts byte strings between two character encodings named as iconv names, holding one
 * conversion descriptor in a State that closes it when destroyed. open() must succeed before
 * convert() does anything; a failed open leaves no state, so convert() then returns 0.
 */
#include <iconv.h>

#include <cerrno>

#include "platform/CodePageConverter.h"

struct CodePageConverter::State {
  iconv_t handle;
  ~State() { iconv_close(handle); }
};

CodePageConverter::CodePageConverter() = default;
CodePageConverter::~CodePageConverter() = default;

bool CodePageConverter::open(const std::string& from, const std::string& to) {
  // The old descriptor is dropped first, so a failed open leaves the converter closed.
  state_.reset();
  const iconv_t handle = iconv_open(to.c_str(), from.c_str());
  if (handle == reinterpret_cast<iconv_t>(-1)) return false;
  state_.reset(new State{handle});
  return true;
}

size_t CodePageConverter::convert(std::string_view bytes, std::string& out) {
  if (!state_) return 0;
  // Resets the shift state, so each call starts fresh whatever an earlier call stopped in.
  iconv(state_->handle, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  char buffer[1024];
  while (inLeft > 0) {
    char* to = buffer;
    size_t room = sizeof buffer;
    const size_t rc = iconv(state_->handle, &in, &inLeft, &to, &room);
    out.append(buffer, static_cast<size_t>(to - buffer));
    // E2BIG only means the buffer is full; EILSEQ and EINVAL stop at the
    // byte that starts no character.
    if (rc == static_cast<size_t>(-1) && errno != E2BIG) break;
  }
  // The count of input bytes consumed: for 10 bytes with a bad sequence at byte 7, iconv leaves
  // inLeft at 3, so 7 returns and the output before it is already appended.
  return bytes.size() - inLeft;
}
