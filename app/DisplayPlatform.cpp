#include "app/DisplayPlatform.h"

#include "app/SessionBusAddress.h"
#include "app/WaylandScale.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QPluginLoader>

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

// The keys of the platform plugins in the folders Qt searches, as their metadata
// names them; the libraries are not loaded.
QStringList platformKeys(const QString &pluginPath)
{
    QStringList folders;
    if (!pluginPath.isEmpty())
        folders.append(pluginPath);
    const QString pluginRoots = qEnvironmentVariable("QT_PLUGIN_PATH");
    for (const QString &root : pluginRoots.split(u':', Qt::SkipEmptyParts))
        folders.append(root + QStringLiteral("/platforms"));
    folders.append(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms"));
    QStringList keys;
    for (const QString &folder : std::as_const(folders)) {
        const QDir dir(folder);
        for (const QString &file : dir.entryList({QStringLiteral("*.so")}, QDir::Files)) {
            const QJsonObject meta = QPluginLoader(dir.filePath(file)).metaData();
            for (const auto key : meta.value(QLatin1String("MetaData"))
                                      .toObject()
                                      .value(QLatin1String("Keys"))
                                      .toArray())
                keys.append(key.toString().toLower());
        }
    }
    keys.removeDuplicates();
    keys.sort();
    return keys;
}

} // namespace

QString NoSuchPlatform(const QString &request, const QString &pluginPath)
{
    const QStringList keys = platformKeys(pluginPath);
    QStringList names;
    for (const QString &entry : request.split(u';', Qt::SkipEmptyParts)) {
        const QString name = entry.section(u':', 0, 0).trimmed().toLower();
        if (keys.contains(name))
            return {};
        names.append(QStringLiteral("\"%1\"").arg(entry.section(u':', 0, 0).trimmed()));
    }
    if (names.isEmpty())
        return {};
    return QStringLiteral("there is no Qt platform plugin %1 (there are: %2)")
        .arg(names.join(QStringLiteral(", ")),
             keys.isEmpty() ? QStringLiteral("none") : keys.join(QStringLiteral(", ")));
}

void ChooseDisplayPlatform()
{
    // Qt's Wayland plugin counts a window whose frame callback is late (100 ms by
    // default, a busy machine's everyday wait) as not shown, and sends a size the
    // compositor gives it meanwhile without its window geometry; with a maximized
    // state weston then ends the program for a frame of the wrong size. Not counted
    // so, the window keeps sending it.
    if (!qEnvironmentVariableIsSet("QT_WAYLAND_FRAME_CALLBACK_TIMEOUT"))
        qputenv("QT_WAYLAND_FRAME_CALLBACK_TIMEOUT", "0");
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
