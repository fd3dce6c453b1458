/*
 * Finds the session bus address published on the X display and puts it into this process's
 * environment. TakeSessionBusFromDisplay asks SessionBusSought whether one is needed, then
 * publishedAddress, which goes from the user's name and machineId to a selection, from that to its
 * owner window and from there to the address property. A step that finds nothing yields an empty
 * address, and the environment stays as it was. Once the variable is set, further calls do
 * nothing.
 */
#include "app/SessionBusAddress.h"

#include "app/XcbReply.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <xcb/xcb.h>

#include <algorithm>
#include <pwd.h>
#include <unistd.h>

namespace {

// The machine's id as D-Bus reads it: its own file first, then the system's.
QByteArray machineId()
{
    for (const char *path : {"/var/lib/dbus/machine-id", "/etc/machine-id"}) {
        QFile file(QString::fromLatin1(path));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // 64 bytes hold the 32 digits and a line end, while a longer text still fails the size
        // check. A file that is unreadable or malformed gives way to the next one.
        const QByteArray id = file.read(64).trimmed();
        const bool valid = id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) {
                               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                           });
        if (valid)
            return id;
    }
    return {};
}

xcb_atom_t existingAtom(xcb_connection_t *display, xcb_intern_atom_cookie_t cookie)
{
    const XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(display, cookie, nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

xcb_intern_atom_cookie_t askAtom(xcb_connection_t *display, const QByteArray &name)
{
    // Only if it exists: a name nobody published has no owner, and stays uncreated.
    return xcb_intern_atom(display, 1, uint16_t(name.size()), name.constData());
}

// What dbus-launch --autolaunch publishes: the selection of this user and machine,
// its owner's address property.
QByteArray publishedAddress(xcb_connection_t *display)
{
    const passwd *user = ::getpwuid(::getuid());
    const QByteArray id = machineId();
    if (!user || !user->pw_name || id.isEmpty())
        return {};
    // Both requests are sent before either reply is awaited, which costs one round trip to the
    // server instead of two.
    const auto selectionCookie =
        askAtom(display, "_DBUS_SESSION_BUS_SELECTION_" + QByteArray(user->pw_name) + '_' + id);
    const auto addressCookie = askAtom(display, "_DBUS_SESSION_BUS_ADDRESS");
    const xcb_atom_t selection = existingAtom(display, selectionCookie);
    const xcb_atom_t addressProperty = existingAtom(display, addressCookie);
    if (selection == XCB_ATOM_NONE || addressProperty == XCB_ATOM_NONE)
        return {};

    const XcbReply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
        display, xcb_get_selection_owner(display, selection), nullptr));
    const xcb_window_t window = owner ? owner->owner : xcb_window_t(XCB_WINDOW_NONE);
    // An atom outlives the program that created it, so the name may exist while nobody owns the
    // selection any more.
    if (window == XCB_WINDOW_NONE)
        return {};

    // The length counts four-byte units, so up to 4096 bytes are read. A longer value leaves
    // bytes_after above zero and is dropped whole, not cut short.
    const XcbReply<xcb_get_property_reply_t> property(xcb_get_property_reply(
        display, xcb_get_property(display, 0, window, addressProperty, XCB_ATOM_STRING, 0, 1024),
        nullptr));
    QByteArray address;
    if (property && property->type == XCB_ATOM_STRING && property->format == 8 &&
        property->bytes_after == 0) {
        address = QByteArray(static_cast<const char *>(xcb_get_property_value(property.get())),
                             xcb_get_property_value_length(property.get()));
    }
    // The stored value may carry its terminating zero byte; the text ends at the first one.
    if (const qsizetype end = address.indexOf('\0'); end >= 0)
        address.truncate(end);
    // Anything but one printable line is left to dbus-launch to make sense of.
    const bool printable =
        std::all_of(address.begin(), address.end(), [](char c) { return c > ' ' && c < 0x7f; });
    // Bytes from 0x80 up fail the test whether char is signed or not. An empty address passes it
    // and is returned empty.
    return printable ? address : QByteArray();
}

} // namespace

bool SessionBusSought()
{
    if (qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"))
        return false;
    // A "bus" entry in the runtime folder is where D-Bus clients look by default, so no address is
    // needed then. Only its existence is checked, not whether a bus answers.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return runtime.isEmpty() || !QFileInfo::exists(QDir(runtime).filePath(QStringLiteral("bus")));
}

void TakeSessionBusFromDisplay(xcb_connection_t *display)
{
    if (!display || xcb_connection_has_error(display) || !SessionBusSought())
        return;
    const QByteArray address = publishedAddress(display);
    if (!address.isEmpty())
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
}
