#pragma once

#include <optional>
#include <string>
#include <string_view>

// Entry names are byte strings in the game's code page, not UTF-8. In JSON a
// name is written with one character per byte, the byte's value as the code
// point (U+0000 to U+00FF), so every name survives the trip through a JSON
// reader and back. JSON texts are UTF-8, so each code point is encoded here.
class NameText {
 public:
  // The UTF-8 text of `bytes`, one code point per byte.
  static std::string toJson(std::string_view bytes);

  // The inverse: the bytes of a UTF-8 text whose code points are all below
  // U+0100; nullopt for any other text (a larger code point or bad UTF-8).
  static std::optional<std::string> fromJson(std::string_view text);
};
