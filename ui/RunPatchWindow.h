#pragma once

// Runs the patch client's window on the global patch session: makes the Qt
// application, shows the main window (which starts the patch worker), and
// ends the process when the window closes. A pass still running then ends
// with the process: nothing the worker uses is destroyed under it.
//
// When running as root, Qt WebEngine's sandbox is switched off (it refuses to
// start otherwise); in every other case it stays on.
//
// Call on the main thread; does not return.
int RunPatchWindow(int argc, char** argv);
