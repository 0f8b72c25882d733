#pragma once

// Where the window works: the current directory (the default, and what -C
// sets), the game directory the player picked at an earlier start (asked once
// and remembered; the desktop entry starts the window this way), or a newly
// picked one.
enum class WindowGameDir { Current, Remembered, ChooseAgain };

// Runs the patch client's window on the global patch session: makes the Qt
// application, enters the game directory, shows the main window (which starts
// the patch worker), and ends the process when the window closes. A pass
// still running then ends with the process: nothing the worker uses is
// destroyed under it. When the player cancels the choice of a game directory
// the process ends with status 0 and no window.
//
// The skin is read from the game directory's PatchClient/ folder when it has
// one, else from the one installed with the program
// (<prefix>/share/patchclient/PatchClient beside <prefix>/bin), else from the
// one a build leaves beside the program.
//
// When running as root, Qt WebEngine's sandbox is switched off (it refuses to
// start otherwise); in every other case it stays on.
//
// Only argv[0] reaches Qt: the client's own options are read by the caller.
// Call on the main thread; does not return.
int RunPatchWindow(int argc, char** argv, WindowGameDir gameDir = WindowGameDir::Current);
