#include "ui/WindowDisplay.h"

// A Windows desktop always has somewhere to show the window.
bool WindowDisplayNamed() { return true; }
