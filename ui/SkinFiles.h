#pragma once

#include <QString>
#include <QStringList>

// Where the window reads its skin bitmaps from. A game directory may ship its
// own skin in PatchClient/ (relative to the current directory, which is the
// game directory); when it holds no skin.bmp, the fallback folders are tried
// in order, and the first holding skin.bmp serves every bitmap, so one skin
// is never mixed with another. The program sets the fallbacks (the skin
// installed with it); without them only the game directory is looked at.
// User-interface thread only.
namespace SkinFiles {

inline constexpr const char* kGameSkinDir = "PatchClient";

void SetFallbackDirs(const QStringList& dirs);

// The folder the skin is read from: the game directory's PatchClient/, or the
// first fallback holding skin.bmp, or PatchClient/ when none does (loading
// then fails as it would without a skin).
QString Dir();

// `name` (e.g. "skin.bmp") inside Dir().
QString Path(const char* name);

}  // namespace SkinFiles
