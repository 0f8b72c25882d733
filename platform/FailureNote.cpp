/*
 * Keeps one failure reason per thread and turns errno values into short words, giving codes that
 * call for the same remedy the same words.
 */
#include "platform/FailureNote.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace {
thread_local std::string t_lastFailure;
}  // namespace

void NoteFailure(std::string reason) { t_lastFailure = std::move(reason); }

void NoteFailureErrno(int error) { NoteFailure(ErrnoReason(error)); }

std::string ErrnoReason(int error) {
  // EPERM reads like EACCES, and a quota (EDQUOT, where the system defines it) like a full disk.
  switch (error) {
    case EACCES:
    case EPERM:
      return "permission denied";
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return "no space left on device";
    case EROFS:
      return "read-only file system";
    case ENOENT:
      return "no such file or directory";
    case EISDIR:
      return "is a directory";
    case EMFILE:
    case ENFILE:
      return "too many open files";
    case ENOMEM:
      return "out of memory";
    case EIO:
      return "input/output error";
    default:
      break;
  }
  // The C library's words (the process keeps the C locale for messages).
  const char* text = std::strerror(error);
  // When the C library gives no text, the number itself is shown after "error ".
  return text != nullptr ? text : "error " + std::to_string(error);
}

const std::string& LastFailure() { return t_lastFailure; }

void ClearFailure() { t_lastFailure.clear(); }
