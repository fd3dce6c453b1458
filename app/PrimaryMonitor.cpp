#include "app/PrimaryMonitor.h"

#include "app/XcbReply.h"
#include "components/Monitors.h"

#include <QGuiApplication>
#include <QScreen>

#include <xcb/randr.h>
#include <xcb/xcb.h>

namespace {

xcb_connection_t *x11Connection()
{
    const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// Qt names each screen after its RandR monitor, so the names tell them apart.
QScreen *randrPrimary()
{
    xcb_connection_t *connection = x11Connection();
    if (!connection)
        return QGuiApplication::primaryScreen();
    const xcb_query_extension_reply_t *randr = xcb_get_extension_data(connection, &xcb_randr_id);
    if (!randr || !randr->present)
        return QGuiApplication::primaryScreen();
    const XcbReply<xcb_randr_query_version_reply_t> version(xcb_randr_query_version_reply(
        connection, xcb_randr_query_version(connection, 1, 5), nullptr));
    // Before monitors (RandR 1.5) Qt's own choice of the primary output stands.
    if (!version || (version->major_version == 1 && version->minor_version < 5))
        return QGuiApplication::primaryScreen();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const XcbReply<xcb_randr_get_monitors_reply_t> monitors(xcb_randr_get_monitors_reply(
        connection, xcb_randr_get_monitors(connection, root, 1), nullptr));
    if (!monitors)
        return QGuiApplication::primaryScreen();
    for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem;
         xcb_randr_monitor_info_next(&it)) {
        if (!it.data->primary)
            continue;
        const XcbReply<xcb_get_atom_name_reply_t> name(xcb_get_atom_name_reply(
            connection, xcb_get_atom_name(connection, it.data->name), nullptr));
        if (!name)
            break;
        const QString wanted = QString::fromLatin1(xcb_get_atom_name_name(name.get()),
                                                   xcb_get_atom_name_name_length(name.get()));
        // Qt makes a screen of every RandR monitor, one the user defined too
        // (xrandr --setmonitor), and names it after the monitor.
        for (QScreen *screen : QGuiApplication::screens()) {
            if (screen->name() == wanted)
                return screen;
        }
        break;
    }
    return nullptr;
}

} // namespace

void InstallPrimaryMonitorQuery()
{
    if (x11Connection())
        Monitors::setPrimaryQuery(randrPrimary);
}
