#pragma once

// Where the build has Qt's private Wayland client headers, the window's title bar under a
// compositor that leaves it to the program (weston, GNOME) is our own: the caption and
// a close control, and a maximize control only on a window whose size may change (Qt's
// own offers maximize on the fixed window too, which weston 14 and later answer with a
// protocol error that ends the program). Must run before the application object; a
// title bar the user names (QT_WAYLAND_DECORATION) stands. Without those headers (Debian
// 12), it does nothing.
void UseOwnWaylandTitleBar();
