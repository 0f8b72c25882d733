#pragma once

#include <signal.h>

#include <string>

// Files that an interrupted dpk removes on its way out. A command that
// writes under a temporary name registers the name while the file is being
// made; on SIGINT, SIGTERM or SIGHUP every registered file is unlinked and
// the process then ends by the same signal, so the shell sees the usual
// status and nothing half-made is left beside the real names.
class InterruptCleanup {
 public:
  // Installs the signal handlers. Call once at start-up.
  static void install();

  // Registers `name` (relative to the directory handle `directory`, or to
  // the current directory when it is -1) for removal if the process is
  // interrupted. `directory` must stay open until the name is released.
  // Returns a ticket for release(); -1 when no slot is free (the name is
  // then not removed on interrupt).
  static int add(int directory, const std::string& name);

  // Forgets a registered name (the file was renamed or removed). Ignores -1.
  static void release(int ticket);
};

// Holds the interrupting signals back for its lifetime, so a temporary file
// cannot be left behind between its creation and its registration: a
// signal that comes meanwhile is delivered when the guard ends.
class InterruptsHeld {
 public:
  InterruptsHeld();
  ~InterruptsHeld();
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;

 private:
  sigset_t previous_;  // the caller's signal mask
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

  void hold(int directory, const std::string& name) {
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
