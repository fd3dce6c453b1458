#pragma once

#include "app/XcbReply.h"

#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QRect>
#include <QString>
#include <QThread>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

// Reads an X display back as a user would see it: windows by their title, their
// rectangles and properties, and the pixels on the screen.
class XProbe
{
public:
    explicit XProbe(const QString &display)
        : m_connection(xcb_connect(display.toLatin1().constData(), nullptr))
    {
        if (isConnected())
            m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    }
    ~XProbe() { xcb_disconnect(m_connection); }
    XProbe(const XProbe &) = delete;
    XProbe &operator=(const XProbe &) = delete;

    bool isConnected() const { return xcb_connection_has_error(m_connection) == 0; }
    xcb_window_t root() const { return m_root; }
    xcb_connection_t *connection() const { return m_connection; }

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
        const XcbReply<xcb_get_geometry_reply_t> shape(
            xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr));
        const XcbReply<xcb_translate_coordinates_reply_t> place(xcb_translate_coordinates_reply(
            m_connection, xcb_translate_coordinates(m_connection, window, m_root, 0, 0), nullptr));
        if (!shape || !place)
            return {};
        return QRect(place->dst_x, place->dst_y, shape->width, shape->height);
    }

    // The outer rectangle of a client: the window manager's frame around it, if any.
    QRect outerGeometry(xcb_window_t window)
    {
        xcb_window_t top = window;
        while (true) {
            const XcbReply<xcb_query_tree_reply_t> tree(
                xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, top), nullptr));
            if (!tree)
                return {};
            if (tree->parent == m_root || tree->parent == XCB_WINDOW_NONE)
                break;
            top = tree->parent;
        }
        const XcbReply<xcb_get_geometry_reply_t> shape(
            xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, top), nullptr));
        if (!shape)
            return {};
        const int border = shape->border_width;
        return QRect(shape->x, shape->y, shape->width + 2 * border, shape->height + 2 * border);
    }

    // A property of 32-bit numbers, such as _NET_FRAME_EXTENTS; empty if unset.
    QList<quint32> cardinals(xcb_window_t window, const char *name)
    {
        const XcbReply<xcb_get_property_reply_t> property(xcb_get_property_reply(
            m_connection,
            xcb_get_property(m_connection, 0, window, atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 64),
            nullptr));
        if (!property || property->format != 32)
            return {};
        const auto *data = static_cast<const quint32 *>(xcb_get_property_value(property.get()));
        return QList<quint32>(data, data + xcb_get_property_value_length(property.get()) / 4);
    }

    // The screen's pixels in `area`, as the user sees them.
    QImage grab(const QRect &area)
    {
        const XcbReply<xcb_get_image_reply_t> reply(
            xcb_get_image_reply(m_connection,
                                xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root,
                                              area.x(), area.y(), area.width(), area.height(), ~0u),
                                nullptr));
        if (!reply || reply->depth != 24 ||
            xcb_get_image_data_length(reply.get()) != area.width() * area.height() * 4)
            return {};
        // Depth 24 comes as 32-bit pixels, blue first: Qt's RGB32 on this byte order.
        return QImage(xcb_get_image_data(reply.get()), area.width(), area.height(),
                      area.width() * 4, QImage::Format_RGB32)
            .copy();
    }

    // The window's pixels once painting has settled: two grabs in a row agree.
    // The client's outer rectangle once the window manager has framed it and nothing
    // moves any more; empty if that does not happen in time.
    QRect settledFrame(xcb_window_t window, int timeoutMs = 20000)
    {
        QRect last;
        int sameFor = 0;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs && sameFor < 10) {
            QThread::msleep(50);
            const QRect now = outerGeometry(window);
            const bool framed = cardinals(window, "_NET_FRAME_EXTENTS").size() == 4;
            sameFor = framed && now == last ? sameFor + 1 : 0;
            last = now;
        }
        return sameFor >= 10 ? last : QRect();
    }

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
    xcb_atom_t atom(const char *name)
    {
        const XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 1, uint16_t(qstrlen(name)), name),
            nullptr));
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    QByteArray text(xcb_window_t window, xcb_atom_t property)
    {
        const XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            m_connection,
            xcb_get_property(m_connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
            nullptr));
        if (!reply || reply->format != 8)
            return {};
        return QByteArray(static_cast<const char *>(xcb_get_property_value(reply.get())),
                          xcb_get_property_value_length(reply.get()));
    }

    // Clients sit below the root, or one or two levels down inside a frame.
    xcb_window_t findWindow(xcb_window_t parent, const QByteArray &title, int depth)
    {
        const XcbReply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, parent), nullptr));
        if (!tree)
            return 0;
        const xcb_window_t *children = xcb_query_tree_children(tree.get());
        const int count = xcb_query_tree_children_length(tree.get());
        xcb_window_t found = 0;
        for (int i = 0; i < count && !found; ++i) {
            if ((text(children[i], XCB_ATOM_WM_NAME) == title ||
                 text(children[i], netWmName()) == title) &&
                viewable(children[i]))
                found = children[i];
            else if (depth < 3)
                found = findWindow(children[i], title, depth + 1);
        }
        return found;
    }

    // Some windows name themselves in UTF-8 only (weston's output window).
    xcb_atom_t netWmName()
    {
        if (m_netWmName == XCB_ATOM_NONE)
            m_netWmName = atom("_NET_WM_NAME");
        return m_netWmName;
    }

    bool viewable(xcb_window_t window)
    {
        const XcbReply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(
                m_connection, xcb_get_window_attributes(m_connection, window), nullptr));
        return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    }

    xcb_connection_t *m_connection;
    xcb_window_t m_root = 0;
    xcb_atom_t m_netWmName = XCB_ATOM_NONE;
};
