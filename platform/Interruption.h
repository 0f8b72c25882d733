#pragma once

#include "platform/FileIo.h"

// A last step before the process ends on an interruption, for tools that
// write under temporary names: the user's Ctrl+C (or the system ending the
// session) must not leave half-made files behind.
//
// Contract (every implementation):
// - InstallInterruptionCleanup() makes `cleanup` run when the process is
//   interrupted: SIGINT, SIGTERM and SIGHUP on POSIX systems (a signal
//   ignored at start, as under nohup, stays ignored); Ctrl+C, Ctrl+Break,
//   the console closing, logoff and shutdown on Windows. The process then
//   ends as the interruption would have ended it: by the same signal, or on
//   Windows with the status STATUS_CONTROL_C_EXIT.
// - `cleanup` runs in a signal handler on POSIX systems (only
//   async-signal-safe calls, such as RemoveFileAt) and on a thread of the
//   system's on Windows, while the other threads go on.
// - Call once at start-up, before any thread is started.
void InstallInterruptionCleanup(void (*cleanup)());

// Holds interruptions back for its lifetime, so that a temporary file cannot
// be left behind between its creation and its registration for cleanup: an
// interruption that comes meanwhile takes effect when the guard ends.
// Guards on one thread may nest.
class InterruptionsHeld {
 public:
  InterruptionsHeld();
  ~InterruptionsHeld();
  InterruptionsHeld(const InterruptionsHeld&) = delete;
  InterruptionsHeld& operator=(const InterruptionsHeld&) = delete;
};

// Removes the file `name` in the open directory `directory` (kNoFile: the
// current directory). Safe to call from the cleanup above. On Windows the
// file must have been opened with deletion shared (as the platform's
// temporary files are), so it can go while its writer still holds it.
void RemoveFileAt(FileIo::Handle directory, const char* name);
