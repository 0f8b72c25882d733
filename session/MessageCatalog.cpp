#include "session/MessageCatalog.h"

#include "resources/strings/StringTable.h"

namespace {
constexpr size_t kTextBufferSize = 256;
constexpr const char* kNoMessage = "No MSG";
}  // namespace

MessageCatalog::MessageCatalog() : loader_(&LoadTableString) {}

MessageCatalog::MessageCatalog(Loader loader) : loader_(loader != nullptr ? loader : &LoadTableString) {}

const char* MessageCatalog::Get(uint32_t id) {
  auto found = texts_.find(id);
  if (found != texts_.end()) return found->second.c_str();
  char buffer[kTextBufferSize] = {};
  size_t length = loader_(id, buffer, sizeof buffer);
  if (length == 0) return kNoMessage;
  if (length > sizeof buffer - 1) length = sizeof buffer - 1;
  // std::map nodes never move, and the string is never modified again, so the
  // returned pointer stays valid for the catalog's lifetime.
  auto inserted = texts_.emplace(id, std::string(buffer, length));
  return inserted.first->second.c_str();
}
