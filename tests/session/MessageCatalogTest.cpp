#include "session/MessageCatalog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(MessageCatalog, TextsOfTheStringTable) {
  MessageCatalog catalog;
  const std::pair<uint32_t, const char*> cases[] = {
      {6, "Error"},
      {10, "???? ?? ????."},
      {16, "Connecting to patch server..."},
      {18, "Error"},
      {19, "Cannot connect to the ftp server."},
      {20, "Finished downloading patches."},
      {21, "Finished patching!"},
      {23, "%s: starting download..."},
      {24, "%s: ERROR, not a dpp or pgz file!"},
      {25, "%s ?? ?? ??? ??????."},
      {31, "?? ?? ??"},
      {34, "20% 이상 공간이 낭비되고 있습니다. 팩을 새로 만드시겠습니까..?"},
  };
  for (const auto& [id, text] : cases) EXPECT_STREQ(catalog.Get(id), text) << "id " << id;
  // Every id from 6 to 34 except 11 is in the table.
  for (uint32_t id = 6; id <= 34; ++id) {
    if (id == 11) continue;
    EXPECT_STRNE(catalog.Get(id), "No MSG") << "id " << id;
  }
}

TEST(MessageCatalog, QuestionMarkTextsAreStoredAsQuestionMarks) {
  // Guards against the compiler reading "??x" sequences as anything else.
  MessageCatalog catalog;
  std::string text = catalog.Get(8);
  EXPECT_EQ(text, std::string("Data.dpk ") + "??? ?? ? ????. MV? ?? ??? ????.");
  EXPECT_EQ(std::count(text.begin(), text.end(), '?'), 20);
}

TEST(MessageCatalog, CachedTextKeepsItsAddress) {
  MessageCatalog catalog;
  const char* first = catalog.Get(21);
  catalog.Get(6);
  catalog.Get(34);
  EXPECT_EQ(catalog.Get(21), first);
}

int g_loads = 0;
size_t CountingLoader(uint32_t id, char* buffer, size_t size) {
  ++g_loads;
  if (id != 7) return 0;
  // Longer than the catalog's buffer: the text is cut at 255 bytes.
  std::string text(400, 'x');
  size_t length = std::min(text.size(), size - 1);
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
  return length;
}

TEST(MessageCatalog, MissingIdsAreNotCachedAndLongTextsAreCut) {
  g_loads = 0;
  MessageCatalog catalog(&CountingLoader);
  for (uint32_t id : {11u, 35u, 0u}) {
    EXPECT_STREQ(catalog.Get(id), "No MSG");
    EXPECT_STREQ(catalog.Get(id), "No MSG");
  }
  EXPECT_EQ(g_loads, 6);  // every miss asks the table again
  EXPECT_EQ(std::strlen(catalog.Get(7)), 255u);
  catalog.Get(7);
  EXPECT_EQ(g_loads, 7);  // a hit is served from the cache
}

}  // namespace
