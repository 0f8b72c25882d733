#pragma once

#include <string>

// Where the Win32 window reads its skin bitmaps from: the game directory's
// own PatchClient\ folder (relative to the current directory, which is the
// game directory) when it holds skin.bmp, else the PatchClient\ folder beside
// the program, so one skin is never mixed with another. When neither holds
// skin.bmp the game directory's folder is returned and loading fails as it
// would without a skin. User-interface thread only.
namespace SkinDirectory {

std::wstring Find();

}  // namespace SkinDirectory
