#pragma once

class MainDialogHost;
class QtSessionLink;

// The application object: shows the main window for the program's whole life.
// A QApplication must exist; user-interface thread only.
class PatchClientApp {
 public:
  // Makes the main window, sets it up (which starts the worker through
  // `host`), waits until it closes and destroys it. Returns the window's
  // result, which is 0 however it was closed. The window is shown without
  // blocking other windows, so the pass's message boxes take input while it
  // is up, and it keeps answering Exit while a box is open.
  static int InitInstance(MainDialogHost& host, QtSessionLink& link);
};
