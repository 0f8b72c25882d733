#pragma once

#include <string>
#include <string_view>

// Text for a terminal from UTF-8 that may hold anything a server or a file
// put in it (an entry's name, a server's reply): control characters (C0,
// DEL and the C1 range U+0080 to U+009F, which a terminal may act on) and
// bytes that are not UTF-8 (a name in the game's code page) become "\xNN",
// one per byte, so nothing the text holds can move the cursor, recolour or
// retitle the terminal. Valid UTF-8 text passes unchanged.
std::string TerminalText(std::string_view utf8);
