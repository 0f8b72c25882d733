/*
 * Chooses which message catalog a run uses, from a --lang name or from the locale environment
 * variables, and keeps the chosen language in one process-wide atomic. LanguageFromEnvironment
 * first finds the messages locale, and a C or POSIX locale there forces the program's own table.
 * Otherwise it scans the preferences in LANGUAGE before falling back to that locale.
 * StringLoaderFor then maps the language to its table loader.
 */
#include "resources/strings/Language.h"

#include <atomic>
#include <string>

#include "resources/strings/StringTable.h"

namespace {

std::atomic<Language> g_processLanguage{Language::kProgram};

// The language part of a locale name: the letters before '_', '.' or '@'.
std::optional<Language> LanguageOfLocale(std::string_view locale) {
  // With no separator, npos makes substr take the whole string, so "ko" and "ko_KR.UTF-8" both
  // yield "ko".
  size_t end = locale.find_first_of("_.@");
  return LanguageFromName(locale.substr(0, end));
}

// C, C.UTF-8 and POSIX: the program's own texts.
bool IsCLocale(std::string_view locale) { return locale == "C" || locale == "POSIX" || locale.rfind("C.", 0) == 0; }

bool IsSet(const char* value) { return value != nullptr && value[0] != '\0'; }

}  // namespace

std::optional<Language> LanguageFromName(std::string_view name) {
  if (name == "ko") return Language::kKorean;
  if (name == "en") return Language::kEnglish;
  return std::nullopt;
}

Language LanguageFromEnvironment(const EnvironmentReader& getenv) {
  const char* locale = nullptr;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = getenv(name);
    if (IsSet(value)) {
      locale = value;
      break;
    }
  }
  // Whoever set the messages' locale to C asked for the program's own texts;
  // LANGUAGE does not override that.
  if (locale != nullptr && IsCLocale(locale)) {
    return Language::kProgram;
  }
  const char* preferences = getenv("LANGUAGE");
  if (IsSet(preferences)) {
    std::string_view list = preferences;
    while (!list.empty()) {
      size_t colon = list.find(':');
      // An empty item, as in "en::ko", yields no language and is skipped. A preference for any
      // other language is passed over rather than ending the search.
      if (std::optional<Language> language = LanguageOfLocale(list.substr(0, colon))) return *language;
      if (colon == std::string_view::npos) break;
      list.remove_prefix(colon + 1);
    }
  }
  if (locale != nullptr) {
    if (std::optional<Language> language = LanguageOfLocale(locale)) return *language;
  }
  return Language::kProgram;
}

StringLoader StringLoaderFor(Language language) {
  switch (language) {
    case Language::kKorean:
      return &LoadKoreanString;
    case Language::kEnglish:
      return &LoadEnglishString;
    case Language::kProgram:
      break;
  }
  // kProgram, and any value outside the listed cases, fall through to the program's own table.
  return &LoadTableString;
}

void SetProcessLanguage(Language language) { g_processLanguage.store(language); }

Language ProcessLanguage() { return g_processLanguage.load(); }
