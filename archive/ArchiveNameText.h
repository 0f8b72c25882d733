#pragma once

#include <string>
#include <string_view>

// An entry's name as UTF-8 text for messages. Names are bytes in the game's
// code page (CP949); every character of it is converted, and a byte that
// starts none (a cut-off double-byte character, a byte the code page does not
// use) is written as "\xNN". ASCII names come back as they are.
std::string ArchiveNameText(std::string_view name);
