#include <windows.h>

#include <string>

#include "platform/Interruption.h"
#include "platform/win32/WinText.h"

// The system calls the console's control handler on a thread of its own.
// Guards hold a lock shared, the handler takes it alone: it waits for every
// guard to end, and once it has the lock no guard starts again before the
// process ends.

namespace {

void (*cleanup_)() = nullptr;
SRWLOCK interruptionLock = SRWLOCK_INIT;
thread_local int heldDepth = 0;

BOOL WINAPI OnControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  ::AcquireSRWLockExclusive(&interruptionLock);
  if (cleanup_ != nullptr) cleanup_();
  ::ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

}  // namespace

void InstallInterruptionCleanup(void (*cleanup)()) {
  cleanup_ = cleanup;
  (void)::SetConsoleCtrlHandler(OnControl, TRUE);
}

InterruptionsHeld::InterruptionsHeld() {
  if (heldDepth++ == 0) ::AcquireSRWLockShared(&interruptionLock);
}

InterruptionsHeld::~InterruptionsHeld() {
  if (--heldDepth == 0) ::ReleaseSRWLockShared(&interruptionLock);
}

void RemoveFileAt(FileIo::Handle directory, const char* name) {
  std::wstring path = Widen(name);
  if (path.empty()) return;
  if (directory != FileIo::kNoFile) {
    std::wstring base = FinalPathOf(reinterpret_cast<HANDLE>(directory));
    if (base.empty()) return;
    if (base.back() != L'\\') base += L'\\';
    path = base + path;
  }
  (void)::DeleteFileW(path.c_str());
}
