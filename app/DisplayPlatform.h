#pragma once

// Picks Qt's platform before the application object exists: native Wayland where
// a compositor alone is there, where the launcher handed over a connection to one
// (WAYLAND_SOCKET), or where it scales an output above 1 (through
// Xwayland the window would be enlarged and blurred); otherwise X11 wherever an X
// server answers, because the window's placement rules need it. With neither, X11,
// so that the start fails with X11's own reason. A platform the user names
// (QT_QPA_PLATFORM) stands.
void ChooseDisplayPlatform();

// Whole device pixels at every density: Qt's own ratio at 120, 144 or 168 dpi would
// stretch the 96-dpi layout by 1.25 to 1.75 and blur every glyph and frame line, where
// the design scales by the window font instead. Must run before the application object.
void PrepareScreenScaling();

#include <QString>

// Why Qt could not start on the platform that `request` names ("xcb", "xcb:option", or
// a list tried in turn, "wayland;xcb"), when no platform plugin answers to any of
// them: the request and the plugins there are. Empty when one does, so that the
// display's own reason stands. `pluginPath` is the folder that -platformpluginpath or
// QT_QPA_PLATFORM_PLUGIN_PATH names, where Qt looks first.
QString NoSuchPlatform(const QString &request, const QString &pluginPath);
