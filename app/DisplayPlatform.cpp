#include "app/DisplayPlatform.h"

#include "app/SessionBusAddress.h"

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
    qputenv("QT_QPA_PLATFORM", compositor && !xServer ? "wayland" : "xcb");
}

void PrepareScreenScaling()
{
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::Floor);
}
