#pragma once

// Picks Qt's platform before the application object exists: X11 wherever an X
// server answers, because the window's placement rules need it; native Wayland
// where only a compositor is there. With neither, X11, so that the start fails
// with X11's own reason. A platform the user names (QT_QPA_PLATFORM) stands.
void ChooseDisplayPlatform();
