#include "app/DisplayPlatform.h"

#include "app/WaylandScale.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>

#include <xcb/xcb.h>

namespace {

bool xServerAnswers()
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    const bool answers = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return answers;
}

// Where the Wayland client library would connect.
bool compositorNamed()
{
    if (qEnvironmentVariableIsSet("WAYLAND_SOCKET"))
        return true;
    QString name = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (name.isEmpty())
        name = QStringLiteral("wayland-0");
    if (QDir::isAbsolutePath(name))
        return QFileInfo::exists(name);
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(QDir(runtime).filePath(name));
}

} // namespace

void ChooseDisplayPlatform()
{
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        return;
    // Xwayland draws at 1x and the compositor enlarges that, blurred; a scaled
    // desktop is drawn natively, at its own scale.
    const bool wayland = compositorNamed() && (!xServerAnswers() || WaylandOutputScale() > 1);
    qputenv("QT_QPA_PLATFORM", wayland ? "wayland" : "xcb");
}
