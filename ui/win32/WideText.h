#pragma once

#include <string>

// The window's texts come from the message catalog and the session as UTF-8;
// Windows draws UTF-16. A text that is not valid UTF-8 (a file name in the
// system's code page carried into a reason) is read in the ANSI code page
// instead, so it still shows as the player's system would show the name.
std::wstring WideFromUtf8(const std::string& text);

// `wide` as UTF-8 (tests and diagnostics).
std::string Utf8FromWide(const std::wstring& wide);
