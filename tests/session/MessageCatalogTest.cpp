/*
 * Checks the message lookup and the per-language catalogs. MessageCatalog::Get asks a loader for
 * an id's text, keeps a hit in a cache whose address stays fixed, cuts a text at 255 bytes, and
 * returns "No MSG" for an id the loader does not have, without caching the miss. StringLoaderFor
 * gives the program's own table and the Korean and English catalogs. The tests require every id of
 * StringTableIds in every catalog, with the same printf conversions in the same order as the
 * program's table. LanguageFromEnvironment picks a language from LANGUAGE, LC_ALL, LC_MESSAGES and
 * LANG through an injected reader.
 */
#include "session/MessageCatalog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "resources/strings/Language.h"
#include "resources/strings/StringTable.h"

namespace {

TEST(MessageCatalog, TextsOfTheStringTable) {
  MessageCatalog catalog;
  // Exact texts of the default table, compared byte for byte with EXPECT_STREQ, including the ones
  // stored as question marks.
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
      {50, "Notice (click to open in the browser):"},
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
  // Counts the '?' characters, so a text whose question marks had been turned into other
  // characters would be caught here.
  EXPECT_EQ(std::count(text.begin(), text.end(), '?'), 20);
}

TEST(MessageCatalog, CachedTextKeepsItsAddress) {
  MessageCatalog catalog;
  // The pointer from the first Get must still be valid and the same after other ids are loaded
  // into the cache.
  const char* first = catalog.Get(21);
  catalog.Get(6);
  catalog.Get(34);
  EXPECT_EQ(catalog.Get(21), first);
}

// The number of calls made to CountingLoader, reset at the start of the test that uses it.
int g_loads = 0;
// The loader contract as the catalog uses it: write a NUL-terminated text into buffer of size
// bytes and return its length, or return 0 for an unknown id. Only id 7 is known here.
size_t CountingLoader(uint32_t id, char* buffer, size_t size) {
  ++g_loads;
  if (id != 7) return 0;
  // Longer than the catalog's buffer: the text is cut at 255 bytes.
  std::string text(400, 'x');
  // With the catalog's buffer the length is min(400, 255) = 255, leaving the last byte for the
  // terminator.
  size_t length = std::min(text.size(), size - 1);
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
  return length;
}

TEST(MessageCatalog, MissingIdsAreNotCachedAndLongTextsAreCut) {
  g_loads = 0;
  MessageCatalog catalog(&CountingLoader);
  // Three unknown ids, each asked twice, make 6 loader calls: a miss is never remembered.
  for (uint32_t id : {11u, 35u, 0u}) {
    EXPECT_STREQ(catalog.Get(id), "No MSG");
    EXPECT_STREQ(catalog.Get(id), "No MSG");
  }
  EXPECT_EQ(g_loads, 6);  // every miss asks the table again
  // The first Get of id 7 is the seventh load and yields the text cut to 255 bytes.
  EXPECT_EQ(std::strlen(catalog.Get(7)), 255u);
  catalog.Get(7);
  // The second Get of id 7 came from the cache, so the count stays at 7.
  EXPECT_EQ(g_loads, 7);  // a hit is served from the cache
}

// The printf conversions of a text in order ("%s", "%d"...); "%%" is none.
std::vector<std::string> Conversions(const std::string& text) {
  std::vector<std::string> found;
  // Stops one before the end, so a '%' in the last position has no letter after it and is ignored.
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (text[i + 1] == '%') {
      // Skips both characters of "%%".
      ++i;
      continue;
    }
    size_t end = i + 1;
    while (end < text.size() && std::strchr("0123456789.-+ #lhz", text[end]) != nullptr) ++end;
    // Only an ASCII letter ends a conversion. In "20% " followed by Korean text the space is
    // skipped as a flag, and the next byte is not a letter in the C locale, so nothing is
    // recorded.
    if (end < text.size() && std::isalpha(static_cast<unsigned char>(text[end])))
      found.push_back(text.substr(i, end - i + 1));
  }
  return found;
}

std::string Load(Language language, uint32_t id) {
  // The same 256 bytes the catalog's buffer allows.
  char buffer[256];
  // A loader result of 0 gives an empty string, so a missing text and an empty text look the same
  // here.
  return StringLoaderFor(language)(id, buffer, sizeof buffer) == 0 ? std::string() : std::string(buffer);
}

bool HasHangul(const std::string& text) {
  // Hangul syllables U+AC00..U+D7A3 start with the UTF-8 bytes EA..ED.
  return std::any_of(text.begin(), text.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    // Lead bytes EA to ED cover the three-byte UTF-8 range that the Hangul syllables fall in.
    return byte >= 0xEA && byte <= 0xED;
  });
}

// Two question marks in a row mark a text that was lost. A single '?' at the end of a question is
// allowed.
bool LostToQuestionMarks(const std::string& text) { return text.find("??") != std::string::npos; }

TEST(MessageCatalogs, EveryCatalogWordsEveryIdOfTheProgramsTable) {
  // A message added to the program's table without a text in a catalog shows
  // up here; so does a text whose arguments do not match the program's.
  std::vector<uint32_t> ids = StringTableIds();
  ASSERT_FALSE(ids.empty());
  for (Language language : {Language::kKorean, Language::kEnglish}) {
    for (uint32_t id : ids) {
      SCOPED_TRACE("language " + std::to_string(static_cast<int>(language)) + " id " + std::to_string(id));
      std::string text = Load(language, id);
      std::string program = Load(Language::kProgram, id);
      EXPECT_FALSE(text.empty());
      // Below 256 bytes, so the catalog's buffer holds the text uncut.
      EXPECT_LT(text.size(), 256u);
      EXPECT_FALSE(LostToQuestionMarks(text)) << text;
      // Same conversions in the same order, so the arguments the program passes for the table's
      // text fit this text too.
      EXPECT_EQ(Conversions(text), Conversions(program)) << text;
      // A fresh catalog per id, so the result comes from the loader and not from an earlier entry
      // in the cache.
      MessageCatalog catalog(StringLoaderFor(language));
      EXPECT_STREQ(catalog.Get(id), text.c_str());
    }
    MessageCatalog catalog(StringLoaderFor(language));
    // Ids 0, 11 and 1000 are in no catalog and fall back to "No MSG" in every language.
    for (uint32_t missing : {0u, 11u, 1000u}) EXPECT_STREQ(catalog.Get(missing), "No MSG");
  }
}

TEST(MessageCatalogs, KoreanKeepsWhatSurvivedAndWritesOutWhatWasLost) {
  for (uint32_t id : StringTableIds()) {
    SCOPED_TRACE("id " + std::to_string(id));
    std::string program = Load(Language::kProgram, id);
    std::string korean = Load(Language::kKorean, id);
    // The texts that were lost, and the transfer notices and the notice
    // pane's caption added after the program's table, are worded in Korean.
    if (LostToQuestionMarks(program) || id == 35 || id == 36 || id == 50) {
      EXPECT_TRUE(HasHangul(korean)) << korean;
    } else {
      // Every text that survived in the program's table is kept byte for byte.
      EXPECT_EQ(korean, program);
    }
  }
  // The texts the pass shows, spot-checked.
  EXPECT_EQ(Load(Language::kKorean, 10), "리소스 팩을 갱신하는 중입니다.");
  EXPECT_EQ(Load(Language::kKorean, 25), "%s 패키지를 적용하지 못했습니다.");
  EXPECT_EQ(Load(Language::kKorean, 31), "파일 쓰기 실패");
  EXPECT_EQ(Load(Language::kKorean, 16), "Connecting to patch server...");
}

TEST(MessageCatalogs, EnglishIsPlainAscii) {
  for (uint32_t id : StringTableIds()) {
    std::string text = Load(Language::kEnglish, id);
    // Only printable ASCII, 0x20 to 0x7E, so a tab or newline fails as surely as a non-ASCII byte.
    EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; }))
        << "id " << id << ": " << text;
  }
  EXPECT_EQ(Load(Language::kEnglish, 10), "Updating the resource archive.");
  EXPECT_EQ(Load(Language::kEnglish, 21), "Finished patching!");
}

TEST(MessageCatalogs, LanguageFromTheEnvironment) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> environment;
    Language expected;
  };
  // An empty LC_ALL counts as unset. LANGUAGE is a colon-separated list tried in order, and its
  // first known entry wins ("fr:en:ko" gives English). A list with no known entry falls back to
  // the locale. A locale of C, POSIX or C.UTF-8 ignores LANGUAGE. Only "ko" and "en" are
  // recognized, so "kor" and French give the program's own texts.
  const Case cases[] = {
      {{}, Language::kProgram},
      {{{"LANG", "C"}}, Language::kProgram},
      {{{"LANG", "POSIX"}}, Language::kProgram},
      {{{"LANG", "fr_FR.UTF-8"}}, Language::kProgram},
      {{{"LANG", "kor"}}, Language::kProgram},
      {{{"LANG", "ko_KR.UTF-8"}}, Language::kKorean},
      {{{"LANG", "ko_KR.EUC-KR"}}, Language::kKorean},
      {{{"LANG", "en_GB@euro"}}, Language::kEnglish},
      {{{"LC_MESSAGES", "ko"}}, Language::kKorean},
      {{{"LC_ALL", "en_US.UTF-8"}}, Language::kEnglish},
      {{{"LANGUAGE", "ko"}}, Language::kKorean},
      {{{"LANGUAGE", "fr:en:ko"}}, Language::kEnglish},
      {{{"LANGUAGE", "fr:de"}, {"LANG", "ko_KR.UTF-8"}}, Language::kKorean},
      // LC_ALL outranks LC_MESSAGES, which outranks LANG.
      {{{"LC_ALL", "en_US.UTF-8"}, {"LC_MESSAGES", "ko_KR.UTF-8"}, {"LANG", "ko_KR.UTF-8"}}, Language::kEnglish},
      {{{"LC_MESSAGES", "ko_KR.UTF-8"}, {"LANG", "en_US.UTF-8"}}, Language::kKorean},
      {{{"LC_ALL", "fr_FR.UTF-8"}, {"LANG", "ko_KR.UTF-8"}}, Language::kProgram},
      {{{"LC_ALL", ""}, {"LANG", "ko_KR.UTF-8"}}, Language::kKorean},
      // LANGUAGE comes first, except when the locale is C.
      {{{"LANGUAGE", "en"}, {"LANG", "ko_KR.UTF-8"}}, Language::kEnglish},
      {{{"LANGUAGE", "ko"}, {"LC_ALL", "C"}}, Language::kProgram},
      {{{"LANGUAGE", "ko"}, {"LANG", "C.UTF-8"}}, Language::kProgram},
      {{{"LANGUAGE", "en"}, {"LC_MESSAGES", "POSIX"}}, Language::kProgram},
  };
  for (const Case& c : cases) {
    // Stands for getenv: an unset variable gives nullptr.
    auto reader = [&](const char* name) -> const char* {
      for (const auto& [key, value] : c.environment)
        if (std::strcmp(key, name) == 0) return value;
      return nullptr;
    };
    std::string described;
    // Lists the case's variables in the failure message.
    for (const auto& [key, value] : c.environment) described += std::string(key) + "=" + value + " ";
    EXPECT_EQ(LanguageFromEnvironment(reader), c.expected) << described;
  }
  EXPECT_EQ(LanguageFromName("ko"), Language::kKorean);
  EXPECT_EQ(LanguageFromName("en"), Language::kEnglish);
  // Names are matched exactly, so an uppercase code and an empty name give no language.
  EXPECT_EQ(LanguageFromName("KO"), std::nullopt);
  EXPECT_EQ(LanguageFromName(""), std::nullopt);
}

}  // namespace
