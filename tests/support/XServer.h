#pragma once

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QTemporaryDir>
#include <QThread>

#include <xcb/xcb.h>

#include <sys/prctl.h>

#include <csignal>
#include <cstdlib>
#include <memory>

// A private X server for one test, as a desktop would have it: Xvfb on a display
// number it picks itself (-displayfd), no TCP, the resources a desktop sets
// (Xft.dpi) and, when asked, a window manager. Programs started through it get a
// clean environment: this display, no QT_* variables, a home of their own. Whatever
// it starts it stops again, so several tests can each run one at the same time.
class XServer
{
public:
    explicit XServer(QSize screen = QSize(1280, 1024)) : m_screenSize(screen) {}
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;

    ~XServer()
    {
        for (QProcess *client : std::as_const(m_clients))
            stop(client);
        qDeleteAll(m_clients);
        if (m_connection)
            xcb_disconnect(m_connection);
        stop(&m_server);
    }

    // Empty once the server answers; otherwise why it does not.
    QString start()
    {
        if (!m_home.isValid())
            return QStringLiteral("no temporary folder");
        QFile::setPermissions(m_home.path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_server.setProcessChannelMode(QProcess::SeparateChannels);
        // Ends with the test, even when the test is killed.
        m_server.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_server.start(
            QStringLiteral("Xvfb"),
            {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
             QStringLiteral("tcp"),
             // Resources stay when the last client goes.
             QStringLiteral("-noreset"), QStringLiteral("-screen"), QStringLiteral("0"),
             QStringLiteral("%1x%2x24").arg(m_screenSize.width()).arg(m_screenSize.height())});
        if (!m_server.waitForStarted(10000))
            return QStringLiteral("Xvfb does not start (package xvfb)");
        QElapsedTimer clock;
        clock.start();
        while (!m_server.canReadLine() && clock.elapsed() < 20000) {
            if (!m_server.waitForReadyRead(500) && m_server.state() != QProcess::Running)
                return QStringLiteral("Xvfb stopped: ") + m_server.readAllStandardError();
        }
        const QByteArray number = m_server.readLine().trimmed();
        if (number.isEmpty())
            return QStringLiteral("Xvfb named no display");
        m_display = QStringLiteral(":") + QString::fromLatin1(number);
        m_connection = xcb_connect(m_display.toLatin1().constData(), nullptr);
        if (xcb_connection_has_error(m_connection))
            return QStringLiteral("cannot connect to ") + m_display;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        return {};
    }

    QString display() const { return m_display; }
    QSize screenSize() const { return m_screenSize; }

    // Loads resources as a desktop session does at login, e.g. "Xft.dpi: 120".
    QString mergeResources(const QByteArray &resources)
    {
        QProcess xrdb;
        xrdb.setProcessEnvironment(environment());
        xrdb.start(QStringLiteral("xrdb"), {QStringLiteral("-nocpp"), QStringLiteral("-merge")});
        if (!xrdb.waitForStarted(10000))
            return QStringLiteral("xrdb does not start (package x11-xserver-utils)");
        xrdb.write(resources + '\n');
        xrdb.closeWriteChannel();
        if (!xrdb.waitForFinished(10000) || xrdb.exitCode() != 0)
            return QStringLiteral("xrdb failed: ") + xrdb.readAllStandardError();
        return {};
    }

    // Openbox, with its own empty configuration; empty once it manages the screen.
    QString startWindowManager()
    {
        QProcess *wm = startClient(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        if (!wm)
            return QStringLiteral("openbox does not start (package openbox)");
        QElapsedTimer clock;
        clock.start();
        while (cardinals(m_root, "_NET_SUPPORTING_WM_CHECK").isEmpty()) {
            if (clock.elapsed() > 20000 || wm->state() != QProcess::Running)
                return QStringLiteral("openbox never took the screen");
            QThread::msleep(20);
        }
        return {};
    }

    // The environment a program on this display starts with.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString &name : env.keys()) {
            if (name.startsWith(QLatin1String("QT_")))
                env.remove(name);
        }
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("SESSION_MANAGER"));
        env.insert(QStringLiteral("DISPLAY"), m_display);
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.path());
        return env;
    }

    // A program on this display, stopped with the server; null if it does not start.
    QProcess *startClient(const QString &program, const QStringList &arguments = {})
    {
        auto *client = new QProcess;
        m_clients.append(client);
        client->setProcessEnvironment(environment());
        client->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        client->setStandardOutputFile(QProcess::nullDevice());
        client->start(program, arguments);
        return client->waitForStarted(10000) ? client : nullptr;
    }

    // The viewable window with this title, waited for; 0 if none comes.
    xcb_window_t waitForWindow(const QByteArray &title, int timeoutMs = 20000)
    {
        QElapsedTimer clock;
        clock.start();
        do {
            if (const xcb_window_t found = findWindow(m_root, title, 0))
                return found;
            QThread::msleep(20);
        } while (clock.elapsed() < timeoutMs);
        return 0;
    }

    // A window's rectangle on the screen, without its border.
    QRect geometry(xcb_window_t window)
    {
        auto *shape =
            xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr);
        auto *place = xcb_translate_coordinates_reply(
            m_connection, xcb_translate_coordinates(m_connection, window, m_root, 0, 0), nullptr);
        QRect rect;
        if (shape && place)
            rect = QRect(place->dst_x, place->dst_y, shape->width, shape->height);
        std::free(shape);
        std::free(place);
        return rect;
    }

    // The outer rectangle of a client: the window manager's frame around it, if any.
    QRect outerGeometry(xcb_window_t window)
    {
        xcb_window_t top = window;
        while (true) {
            auto *tree =
                xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, top), nullptr);
            if (!tree)
                return {};
            const xcb_window_t parent = tree->parent;
            std::free(tree);
            if (parent == m_root || parent == XCB_WINDOW_NONE)
                break;
            top = parent;
        }
        auto *shape =
            xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, top), nullptr);
        QRect rect;
        if (shape) {
            const int border = shape->border_width;
            rect = QRect(shape->x, shape->y, shape->width + 2 * border, shape->height + 2 * border);
        }
        std::free(shape);
        return rect;
    }

    // A property of 32-bit numbers, such as _NET_FRAME_EXTENTS; empty if unset.
    QList<quint32> cardinals(xcb_window_t window, const char *name)
    {
        QList<quint32> values;
        auto *property = xcb_get_property_reply(
            m_connection,
            xcb_get_property(m_connection, 0, window, atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 64),
            nullptr);
        if (property && property->format == 32) {
            const auto *data = static_cast<const quint32 *>(xcb_get_property_value(property));
            values = QList<quint32>(data, data + xcb_get_property_value_length(property) / 4);
        }
        std::free(property);
        return values;
    }

    // The screen's pixels in `area`, as the user sees them.
    QImage grab(const QRect &area)
    {
        auto *reply =
            xcb_get_image_reply(m_connection,
                                xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root,
                                              area.x(), area.y(), area.width(), area.height(), ~0u),
                                nullptr);
        QImage image;
        if (reply && reply->depth == 24 &&
            xcb_get_image_data_length(reply) == area.width() * area.height() * 4) {
            // Depth 24 comes as 32-bit pixels, blue first: Qt's RGB32 on this byte order.
            image = QImage(xcb_get_image_data(reply), area.width(), area.height(), area.width() * 4,
                           QImage::Format_RGB32)
                        .copy();
        }
        std::free(reply);
        return image;
    }

    // The window's pixels once painting has settled: two grabs in a row agree.
    QImage grabSettled(xcb_window_t window, int timeoutMs = 20000)
    {
        QImage last;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            QThread::msleep(100);
            const QImage now = grab(geometry(window));
            if (!now.isNull() && now == last)
                return now;
            last = now;
        }
        return {};
    }

private:
    static void stop(QProcess *process)
    {
        if (process->state() == QProcess::NotRunning)
            return;
        process->terminate();
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(5000);
        }
    }

    xcb_atom_t atom(const char *name)
    {
        auto *reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 1, uint16_t(qstrlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return value;
    }

    QByteArray text(xcb_window_t window, xcb_atom_t property)
    {
        auto *reply = xcb_get_property_reply(
            m_connection,
            xcb_get_property(m_connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
            nullptr);
        QByteArray value;
        if (reply && reply->format == 8) {
            value = QByteArray(static_cast<const char *>(xcb_get_property_value(reply)),
                               xcb_get_property_value_length(reply));
        }
        std::free(reply);
        return value;
    }

    // Clients sit below the root, or one or two levels down inside a frame.
    xcb_window_t findWindow(xcb_window_t parent, const QByteArray &title, int depth)
    {
        auto *tree =
            xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, parent), nullptr);
        if (!tree)
            return 0;
        const xcb_window_t *children = xcb_query_tree_children(tree);
        const int count = xcb_query_tree_children_length(tree);
        xcb_window_t found = 0;
        for (int i = 0; i < count && !found; ++i) {
            if (text(children[i], XCB_ATOM_WM_NAME) == title && viewable(children[i]))
                found = children[i];
            else if (depth < 3)
                found = findWindow(children[i], title, depth + 1);
        }
        std::free(tree);
        return found;
    }

    bool viewable(xcb_window_t window)
    {
        auto *attributes = xcb_get_window_attributes_reply(
            m_connection, xcb_get_window_attributes(m_connection, window), nullptr);
        const bool result = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        return result;
    }

    QSize m_screenSize;
    QTemporaryDir m_home;
    QProcess m_server;
    QList<QProcess *> m_clients;
    QString m_display;
    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = 0;
};
