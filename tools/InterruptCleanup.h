#pragma once

#include <string>

#include "platform/FileIo.h"
#include "platform/Interruption.h"

// Files that an interrupted dpk removes on its way out. A command that
// writes under a temporary name registers the name while the file is being
// made (under an InterruptionsHeld guard, so no interruption comes between
// the two); on an interruption (SIGINT, SIGTERM or SIGHUP; Ctrl+C or the console
// closing on Windows) every registered file is removed and the process then
// ends as the interruption would have ended it, so the shell sees the usual
// status and nothing half-made is left beside the real names.
class InterruptCleanup {
 public:
  // Installs the handlers. Call once at start-up.
  static void install();

  // Registers `name` (relative to the open directory `directory`, or to
  // the current directory when it is FileIo::kNoFile) for removal if the process is
  // interrupted. `directory` must stay open until the name is released.
  // Returns a ticket for release(); -1 when no slot is free (the name is
  // then not removed on interrupt).
  static int add(FileIo::Handle directory, const std::string& name);

  // Forgets a registered name (the file was renamed or removed). Ignores -1.
  static void release(int ticket);
};

// Holds one registration for the lifetime of a temporary file.
class InterruptTicket {
 public:
  InterruptTicket() = default;
  ~InterruptTicket() { InterruptCleanup::release(ticket_); }
  InterruptTicket(const InterruptTicket&) = delete;
  InterruptTicket& operator=(const InterruptTicket&) = delete;
  InterruptTicket(InterruptTicket&& other) noexcept : ticket_(other.ticket_) { other.ticket_ = -1; }
  InterruptTicket& operator=(InterruptTicket&& other) noexcept {
    if (this != &other) {
      InterruptCleanup::release(ticket_);
      ticket_ = other.ticket_;
      other.ticket_ = -1;
    }
    return *this;
  }

  void hold(FileIo::Handle directory, const std::string& name) {
    InterruptCleanup::release(ticket_);
    ticket_ = InterruptCleanup::add(directory, name);
  }
  void clear() {
    InterruptCleanup::release(ticket_);
    ticket_ = -1;
  }

 private:
  int ticket_ = -1;
};
