#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

// Message texts by id, read from the program's string table and cached. An
// entry, once made, keeps its text and the text's address until the catalog
// is destroyed. Used on the patch worker thread only: there is no lock.
class MessageCatalog {
 public:
  // Copies string `id` into `buffer` (size bytes, NUL-terminated) and returns
  // the number of bytes copied, 0 when the table has no such string.
  using Loader = size_t (*)(uint32_t id, char* buffer, size_t size);

  // The default loader is the program's string table.
  MessageCatalog();
  explicit MessageCatalog(Loader loader);
  MessageCatalog(const MessageCatalog&) = delete;
  MessageCatalog& operator=(const MessageCatalog&) = delete;

  // The text of message `id`; never null. An id the table does not hold gives
  // "No MSG" and is not cached, so a later call asks the table again. Texts
  // are cut at 255 bytes.
  const char* Get(uint32_t id);

 private:
  Loader loader_;
  std::map<uint32_t, std::string> texts_;
};
