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
#include <cstring>
#include <memory>
#include <poll.h>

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

    // Every viewable window with this title, now.
    QList<xcb_window_t> windowsTitled(const QByteArray &title)
    {
        QList<xcb_window_t> found;
        collectWindows(m_root, title, 0, found);
        return found;
    }

    // What a window says it is for among its program's windows (WM_WINDOW_ROLE).
    QByteArray role(xcb_window_t window) { return text(window, atom("WM_WINDOW_ROLE")); }

    // A window with this title made by this process (_NET_WM_PID), shown or not yet:
    // one a program has asked to map is there before a window manager maps it.
    xcb_window_t windowOf(qint64 pid, const QByteArray &title)
    {
        return findWindow(m_root, title, 0, pid);
    }

    // The window that has the keyboard.
    xcb_window_t focusedWindow()
    {
        const XcbReply<xcb_get_input_focus_reply_t> focus(
            xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
        return focus ? focus->focus : xcb_window_t(XCB_WINDOW_NONE);
    }

    // Once the window has the keyboard: what is typed from then on goes to it. Keys
    // sent while a window manager still hands it over would go elsewhere.
    bool waitForFocus(xcb_window_t window, int timeoutMs = 20000)
    {
        const xcb_window_t top = topLevelOf(window);
        QElapsedTimer clock;
        clock.start();
        do {
            const XcbReply<xcb_get_input_focus_reply_t> focus(xcb_get_input_focus_reply(
                m_connection, xcb_get_input_focus(m_connection), nullptr));
            if (focus && top != XCB_WINDOW_NONE &&
                (focus->focus == window || topLevelOf(focus->focus) == top))
                return true;
            QThread::msleep(20);
        } while (clock.elapsed() < timeoutMs);
        return false;
    }

    // Once the program that owns the window has handled every event the server sent
    // it before, the keys typed into it among them: it answers a _NET_WM_PING only
    // when its event loop comes to it, in the order the events came.
    bool waitUntilHandled(xcb_window_t window, int timeoutMs = 20000)
    {
        const xcb_atom_t protocols = atom("WM_PROTOCOLS");
        const xcb_atom_t ping = atom("_NET_WM_PING");
        // Qt sends it with these masks; Substructure too, as other toolkits do.
        const uint32_t events =
            XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &events);
        const uint32_t stamp = ++m_pings;
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = protocols;
        message.data.data32[0] = ping;
        message.data.data32[1] = stamp;
        message.data.data32[2] = window;
        xcb_send_event(m_connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char *>(&message));
        xcb_flush(m_connection);
        // The answer comes back to the root window, as a window manager gets it.
        const bool answered = waitForEvent(timeoutMs, [&](const xcb_generic_event_t *event) {
            if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
                return false;
            const auto *pong = reinterpret_cast<const xcb_client_message_event_t *>(event);
            return pong->type == protocols && pong->data.data32[0] == ping &&
                   pong->data.data32[1] == stamp && pong->data.data32[2] == window;
        });
        const uint32_t none = XCB_EVENT_MASK_NO_EVENT;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &none);
        xcb_flush(m_connection);
        return answered;
    }

    // Once a window manager frames the windows mapped. Openbox names itself on the
    // root (_NET_SUPPORTING_WM_CHECK) before it takes windows, and one mapped in
    // between stays unmapped for good; so a window is mapped, again and again, until
    // the manager frames one.
    bool waitForWindowManager(int timeoutMs = 20000)
    {
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        QElapsedTimer clock;
        clock.start();
        bool framed = false;
        while (!framed && clock.elapsed() < timeoutMs) {
            const xcb_window_t window = xcb_generate_id(m_connection);
            const uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
            xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, m_root, 0, 0, 1, 1, 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK,
                              &events);
            xcb_map_window(m_connection, window);
            xcb_flush(m_connection);
            framed = waitForEvent(250, [window](const xcb_generic_event_t *event) {
                return (event->response_type & 0x7f) == XCB_REPARENT_NOTIFY &&
                       reinterpret_cast<const xcb_reparent_notify_event_t *>(event)->window ==
                           window;
            });
            xcb_destroy_window(m_connection, window);
            xcb_flush(m_connection);
        }
        return framed;
    }

    // Once a program owns the selection, such as "CLIPBOARD".
    bool waitForSelectionOwner(const char *selection, int timeoutMs = 20000)
    {
        const xcb_atom_t name = atom(selection);
        QElapsedTimer clock;
        clock.start();
        do {
            const XcbReply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
                m_connection, xcb_get_selection_owner(m_connection, name), nullptr));
            if (owner && owner->owner != XCB_WINDOW_NONE)
                return true;
            QThread::msleep(20);
        } while (clock.elapsed() < timeoutMs);
        return false;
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
    // Reads events until one is the one sought; false once the time is up.
    template <typename Sought> bool waitForEvent(int timeoutMs, Sought sought)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs && !xcb_connection_has_error(m_connection)) {
            std::unique_ptr<xcb_generic_event_t, XcbFree> event(xcb_poll_for_event(m_connection));
            if (event && sought(event.get()))
                return true;
            if (!event) {
                pollfd ready{xcb_get_file_descriptor(m_connection), POLLIN, 0};
                ::poll(&ready, 1, 50);
            }
        }
        return false;
    }

    // The child of the root that holds the window: itself, or a window manager's frame.
    xcb_window_t topLevelOf(xcb_window_t window)
    {
        for (int depth = 0; window != XCB_WINDOW_NONE && depth < 8; ++depth) {
            const XcbReply<xcb_query_tree_reply_t> tree(
                xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr));
            if (!tree)
                return XCB_WINDOW_NONE;
            if (tree->parent == m_root || tree->parent == XCB_WINDOW_NONE)
                return window;
            window = tree->parent;
        }
        return XCB_WINDOW_NONE;
    }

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

    // Clients sit below the root, or one or two levels down inside a frame. Only
    // viewable ones, unless those of a process are sought.
    xcb_window_t findWindow(xcb_window_t parent, const QByteArray &title, int depth, qint64 pid = 0)
    {
        const XcbReply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, parent), nullptr));
        if (!tree)
            return 0;
        const xcb_window_t *children = xcb_query_tree_children(tree.get());
        const int count = xcb_query_tree_children_length(tree.get());
        xcb_window_t found = 0;
        for (int i = 0; i < count && !found; ++i) {
            const bool named = text(children[i], XCB_ATOM_WM_NAME) == title ||
                               text(children[i], netWmName()) == title;
            if (named && (pid ? cardinals(children[i], "_NET_WM_PID").value(0) == quint32(pid)
                              : viewable(children[i])))
                found = children[i];
            else if (depth < 3)
                found = findWindow(children[i], title, depth + 1, pid);
        }
        return found;
    }

    void collectWindows(xcb_window_t parent, const QByteArray &title, int depth,
                        QList<xcb_window_t> &found)
    {
        const XcbReply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, parent), nullptr));
        if (!tree)
            return;
        const xcb_window_t *children = xcb_query_tree_children(tree.get());
        const int count = xcb_query_tree_children_length(tree.get());
        for (int i = 0; i < count; ++i) {
            if (text(children[i], XCB_ATOM_WM_NAME) == title && viewable(children[i]))
                found.append(children[i]);
            else if (depth < 3)
                collectWindows(children[i], title, depth + 1, found);
        }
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
    uint32_t m_pings = 0;
};
