#pragma once

// Whether the window has somewhere to show: on X11 or Wayland an X or
// Wayland display, or a Qt platform chosen outright (offscreen, vnc, ...); a
// Windows desktop always has one.
bool WindowDisplayNamed();
