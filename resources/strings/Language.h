#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

// The catalog a run shows its messages from.
enum class Language {
  kProgram,  // the program's own table, exactly as stored
  kKorean,
  kEnglish,
};

// "ko" or "en" (as given to --lang); nothing for any other text.
std::optional<Language> LanguageFromName(std::string_view name);

// The language asked for by the environment, read the usual way: the locale
// for messages is the first set one of LC_ALL, LC_MESSAGES and LANG; LANGUAGE,
// a colon-separated list of preferences, is consulted before it unless that
// locale is C or POSIX. A value names a language by its first letters
// ("ko", "ko_KR.UTF-8", "en_GB@euro"); the first preference that is Korean or
// English wins. Nothing set, C, POSIX or any other language gives kProgram.
// `getenv` stands in for the process environment in tests.
using EnvironmentReader = std::function<const char*(const char* name)>;
Language LanguageFromEnvironment(const EnvironmentReader& getenv);

// The catalog's loader for `language` (the shape of LoadTableString).
using StringLoader = size_t (*)(uint32_t id, char* buffer, size_t size);
StringLoader StringLoaderFor(Language language);

// The language of this process's sessions: set once by the program's entry
// point before any thread starts; kProgram until then.
void SetProcessLanguage(Language language);
Language ProcessLanguage();
