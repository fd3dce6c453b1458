#include "app/DisplayPlatform.h"

#include "app/SessionBusAddress.h"
#include "app/WaylandScale.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>

#include <xcb/xcb.h>

namespace {

bool xServerAnswers()
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    const bool answers = xcb_connection_has_error(connection) == 0;
    if (answers)
        TakeSessionBusFromDisplay(connection);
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
    // With no compositor it is X11 either way; the probe then serves only the bus.
    const bool compositor = compositorNamed();
    const bool xServer = (compositor || SessionBusSought()) && xServerAnswers();
    // Xwayland draws at 1x and the compositor enlarges that, blurred; a scaled
    // desktop is drawn natively, at its own scale.
    // A connection the launcher handed over (WAYLAND_SOCKET) was made for this
    // program, and only Qt can use it.
    const bool handedOver = qEnvironmentVariableIsSet("WAYLAND_SOCKET");
    const bool wayland = compositor && (handedOver || !xServer || WaylandOutputScale() > 1);
    qputenv("QT_QPA_PLATFORM", wayland ? "wayland" : "xcb");
}

void PrepareScreenScaling()
{
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::Floor);
}
