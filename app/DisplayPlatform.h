#pragma once

// Picks Qt's platform before the application object exists: native Wayland where
// a compositor alone is there, or where it scales an output above 1 (through
// Xwayland the window would be enlarged and blurred); otherwise X11 wherever an X
// server answers, because the window's placement rules need it. With neither, X11,
// so that the start fails with X11's own reason. A platform the user names
// (QT_QPA_PLATFORM) stands.
void ChooseDisplayPlatform();
