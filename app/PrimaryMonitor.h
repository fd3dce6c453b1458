#pragma once

// On X11, tells the window placement which monitor RandR names primary (or that
// it names none, so that the pointer's monitor is taken). Elsewhere it leaves
// Qt's primary screen. Call once the application object exists.
void InstallPrimaryMonitorQuery();
