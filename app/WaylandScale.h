#pragma once

// The largest scale the Wayland compositor named in the environment gives any of
// its outputs; 0 where no compositor answers, and where the launcher handed over a
// connection (WAYLAND_SOCKET), which is Qt's alone. Asked before Qt connects.
int WaylandOutputScale();
