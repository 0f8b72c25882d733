#include "tools/InterruptCleanup.h"

#include <atomic>
#include <cstring>

namespace {

// Fixed slots, so the handler touches nothing that may be half-changed: a
// slot's name is written before the slot is marked used, and cleared only
// after it is marked free.
struct Slot {
  std::atomic<bool> used{false};
  FileIo::Handle directory = FileIo::kNoFile;
  char name[4096] = {};
};

constexpr int kSlots = 8;
Slot slots[kSlots];

void removeRegistered() {
  for (Slot& slot : slots) {
    if (slot.used.load(std::memory_order_acquire)) RemoveFileAt(slot.directory, slot.name);
  }
}

}  // namespace

void InterruptCleanup::install() { InstallInterruptionCleanup(removeRegistered); }

int InterruptCleanup::add(FileIo::Handle directory, const std::string& name) {
  if (name.empty() || name.size() >= sizeof(Slot::name)) return -1;
  for (int i = 0; i < kSlots; ++i) {
    Slot& slot = slots[i];
    if (slot.used.load(std::memory_order_relaxed)) continue;
    slot.directory = directory;
    std::memcpy(slot.name, name.c_str(), name.size() + 1);
    slot.used.store(true, std::memory_order_release);
    return i;
  }
  return -1;
}

void InterruptCleanup::release(int ticket) {
  if (ticket < 0 || ticket >= kSlots) return;
  slots[ticket].used.store(false, std::memory_order_release);
}
