#pragma once

#include <string>

// Why the last operation on this thread failed, in a few words a user can act
// on ("connection refused", "no space left on device"). The lowest layer that
// sees the cause notes it next to its trace line; the patch session clears the
// note before a step and reads it when the step fails, to tell the front end
// why the pass stopped. Each thread has its own note, so a helper thread never
// overwrites the worker's.
void NoteFailure(std::string reason);

// Notes the reason an errno value stands for (EACCES: "permission denied",
// ENOSPC: "no space left on device", ...).
void NoteFailureErrno(int error);

// The words for an errno value, as NoteFailureErrno notes them.
std::string ErrnoReason(int error);

// The note, empty when nothing failed since the last ClearFailure.
const std::string& LastFailure();
void ClearFailure();
