#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "platform/Interruption.h"

namespace {

constexpr int kInterruptions[] = {SIGINT, SIGTERM, SIGHUP};

void (*cleanup_)() = nullptr;

void OnInterruption(int signal) {
  if (cleanup_ != nullptr) cleanup_();
  // End by the same signal, as if no handler had run.
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  ::sigemptyset(&plain.sa_mask);
  ::sigaction(signal, &plain, nullptr);
  ::raise(signal);
}

// The caller's signal mask, saved by the outermost guard of each thread.
thread_local int heldDepth = 0;
thread_local sigset_t heldPrevious;

}  // namespace

void InstallInterruptionCleanup(void (*cleanup)()) {
  cleanup_ = cleanup;
  struct sigaction action {};
  action.sa_handler = OnInterruption;
  ::sigemptyset(&action.sa_mask);
  for (int signal : kInterruptions) ::sigaddset(&action.sa_mask, signal);
  for (int signal : kInterruptions) {
    struct sigaction previous {};
    // A signal the caller ignores (nohup) stays ignored.
    if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
  }
}

InterruptionsHeld::InterruptionsHeld() {
  if (heldDepth++ > 0) return;
  sigset_t held;
  ::sigemptyset(&held);
  for (int signal : kInterruptions) ::sigaddset(&held, signal);
  ::pthread_sigmask(SIG_BLOCK, &held, &heldPrevious);
}

InterruptionsHeld::~InterruptionsHeld() {
  if (--heldDepth > 0) return;
  ::pthread_sigmask(SIG_SETMASK, &heldPrevious, nullptr);
}

void RemoveFileAt(FileIo::Handle directory, const char* name) {
  ::unlinkat(directory == FileIo::kNoFile ? AT_FDCWD : static_cast<int>(directory), name, 0);
}
