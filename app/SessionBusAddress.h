#pragma once

struct xcb_connection_t;

// Where no session bus is named (no DBUS_SESSION_BUS_ADDRESS, nothing at
// $XDG_RUNTIME_DIR/bus), D-Bus would spawn dbus-launch --autolaunch only to read
// the address of a bus already autolaunched for this user on the display. These
// read it from the display the editor uses, without the spawn.

// Whether the environment leaves the session bus to autolaunching.
bool SessionBusSought();

// Where the bus is sought and this display names one for this user and machine,
// sets DBUS_SESSION_BUS_ADDRESS to it, as if the environment had named it.
// Otherwise changes nothing, and D-Bus autolaunches as before.
void TakeSessionBusFromDisplay(xcb_connection_t *display);
