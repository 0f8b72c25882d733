#pragma once

#include <functional>

#include <QSettings>
#include <QString>

// The game directory a player picked for the window started from the desktop
// menu, kept in the user's settings so the question is asked only once.
namespace GameDirectory {

// Asks the player for a directory, the dialog opening at `start`; returns an
// empty string when the player cancels.
using Ask = std::function<QString(const QString& start)>;

// The directory to work in: the remembered one when it still exists and
// `askAgain` is false; otherwise the player is asked (starting at the
// remembered one, if any) and the answer is remembered. Empty when the player
// cancels, in which case the remembered directory stays as it was.
QString Choose(QSettings& settings, bool askAgain, const Ask& ask);

// The folder dialog used by the program.
QString AskWithDialog(const QString& start);

// The settings the program keeps the choice in (the user's configuration
// folder, patchclient/patchclient.conf).
inline constexpr const char* kSettingsKey = "gameDirectory";

}  // namespace GameDirectory
