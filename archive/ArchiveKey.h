#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The identity of an archive entry: its name lower-cased (ASCII letters only,
// byte by byte, no locale) and a hash of that lower-cased name. Keys order by
// hash first (unsigned), then by name (unsigned bytes, a proper prefix first),
// so the order is not alphabetical. A plain value; copied freely.
class ArchiveKey {
 public:
  static constexpr size_t kMaxNameLength = 251;
  static constexpr uint32_t kEmptyHash = 5381;

  // The empty key: empty name, hash 5381.
  ArchiveKey() { name[0] = '\0'; }

  // Sets the key from `name` (zero-terminated). A null name or one longer than
  // 251 bytes returns false and leaves the empty key, so a long name is never
  // cut down into another entry's key.
  bool setName(const char* name);
  // The same for a name of `length` bytes that need not be zero-terminated;
  // a zero byte inside it also returns false.
  bool setName(std::string_view name);

  // Lower-cased name of the key.
  std::string_view view() const { return std::string_view(name, length); }

  static uint32_t hashOf(std::string_view lowerCaseName);

  uint32_t hash = kEmptyHash;
  uint32_t length = 0;  // bytes of `name` before its zero byte
  char name[kMaxNameLength + 1];
};

bool operator<(const ArchiveKey& a, const ArchiveKey& b);
bool operator==(const ArchiveKey& a, const ArchiveKey& b);
inline bool operator!=(const ArchiveKey& a, const ArchiveKey& b) { return !(a == b); }
