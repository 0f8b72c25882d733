/*
 * Builds keys from names and orders them. setName lower-cases ASCII letters and hashes in one
 * pass, starting at 5381 and taking h = h*33 + byte. hashOf runs the same hash over an already
 * lower-cased name, so both give equal hashes for equal text.
 */
#include "archive/ArchiveKey.h"

#include <cstring>

#include "archive/ArchiveEntry.h"

bool ArchiveKey::setName(const char* text) {
  if (text == nullptr) {
    *this = ArchiveKey();
    return false;
  }
  // Stops counting at 252, so an overlong name reaches the view overload as 252 bytes and is
  // rejected there.
  return setName(std::string_view(text, ::strnlen(text, kMaxNameLength + 1)));
}

bool ArchiveKey::setName(std::string_view text) {
  if (text.size() > kMaxNameLength || text.find('\0') != std::string_view::npos) {
    *this = ArchiveKey();
    return false;
  }
  uint32_t h = kEmptyHash;
  // For example, "A" becomes "a" and its hash is 5381*33 + 97 = 177670; a byte 0xB0 would add -80.
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
    name[i] = c;
    // Bytes count as signed 8-bit values in the hash.
    h = h * 33u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(c)));
  }
  name[text.size()] = '\0';
  length = static_cast<uint32_t>(text.size());
  hash = h;
  return true;
}

uint32_t ArchiveKey::hashOf(std::string_view lowerCaseName) {
  uint32_t h = kEmptyHash;
  for (char c : lowerCaseName) h = h * 33u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(c)));
  return h;
}

bool operator<(const ArchiveKey& a, const ArchiveKey& b) {
  if (a.hash != b.hash) return a.hash < b.hash;
  // std::string_view compares chars as unsigned bytes, a proper prefix first.
  return a.view() < b.view();
}

// Equality needs matching hashes, so a hash from hashOf must match the one setName gives.
bool operator==(const ArchiveKey& a, const ArchiveKey& b) { return a.hash == b.hash && a.view() == b.view(); }

bool ArchiveEntry::isFile() const { return key.view().find('.') != std::string_view::npos; }
