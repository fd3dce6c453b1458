#pragma once

// The largest scale the Wayland compositor named in the environment gives any of
// its outputs; 0 where no compositor answers. Asked before Qt connects.
int WaylandOutputScale();
