/*
 * Links the static title bar plugin in and names it to Qt; an empty variable counts as unset.
 */
#include "app/WaylandTitleBar.h"

#include <QtGlobal>

#ifdef DORVALE_WAYLAND_TITLE_BAR
#include <QtPlugin>

Q_IMPORT_PLUGIN(WaylandTitleBarPlugin)
#endif

void UseOwnWaylandTitleBar()
{
#ifdef DORVALE_WAYLAND_TITLE_BAR
    if (qEnvironmentVariableIsEmpty("QT_WAYLAND_DECORATION"))
        qputenv("QT_WAYLAND_DECORATION", "dorvale");
#endif
}
