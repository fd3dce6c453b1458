#pragma once

#include "app/XcbReply.h"
#include "tests/support/XProbe.h"
#include "tests/support/XServer.h"
#include "tests/support/XUser.h"

#include <QElapsedTimer>
#include <QImage>
#include <QRect>
#include <QString>
#include <QThread>

#include <xcb/xcb.h>

// Whether a program still answers on an X display, as a desktop finds out: the
// window manager's _NET_WM_PING, the repaint of a part of its window that another
// window covered, a key press taken. Each is done by the program's window thread
// alone, so each fails while that thread waits, whatever else of it runs. Each
// returns empty when the program answered in time, else what it failed to do.
class XAnswers
{
public:
    // The program's answers are asked of it on this server, within this time.
    static constexpr int kWithinMs = 1000;

    explicit XAnswers(XServer &server) : m_server(server), m_probe(server.display()) {}
    XAnswers(const XAnswers &) = delete;
    XAnswers &operator=(const XAnswers &) = delete;

    // Sends the window a ping as a window manager does and waits for the pong.
    QString ping(xcb_window_t window, int withinMs = kWithinMs)
    {
        return m_probe.waitUntilHandled(window, withinMs)
                   ? QString()
                   : QStringLiteral("no answer to the window manager's ping within %1 ms")
                         .arg(withinMs);
    }

    // Covers the window's client area with a window of a colour no program of ours
    // paints, uncovers it, and waits until none of that colour is left: the program
    // has drawn what was under it again (its windows keep no background of their own
    // for the server to paint, so nothing else removes it).
    QString repaints(xcb_window_t window, int withinMs = kWithinMs)
    {
        const QRect area = m_probe.geometry(window);
        if (area.isEmpty())
            return QStringLiteral("the window has no area on the screen");
        xcb_connection_t *x = m_probe.connection();
        const xcb_window_t cover = xcb_generate_id(x);
        const uint32_t values[] = {kCoverColour, 1};
        xcb_create_window(x, XCB_COPY_FROM_PARENT, cover, m_probe.root(), int16_t(area.x()),
                          int16_t(area.y()), uint16_t(area.width()), uint16_t(area.height()), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(x, cover);
        xcb_flush(x);
        QElapsedTimer clock;
        clock.start();
        while (coverPixels(area) < area.width() * area.height() && clock.elapsed() < 10000)
            QThread::msleep(10);
        xcb_destroy_window(x, cover);
        xcb_flush(x);
        clock.start();
        qsizetype left = coverPixels(area);
        while (left > 0 && clock.elapsed() < withinMs) {
            QThread::msleep(10);
            left = coverPixels(area);
        }
        return left == 0 ? QString()
                         : QStringLiteral("%1 of %2 pixels not painted again within %3 ms")
                               .arg(left)
                               .arg(area.width() * area.height())
                               .arg(withinMs);
    }

    // Presses and releases Shift, which changes nothing in any window, and waits until
    // the window that has the keyboard records the key's time in _NET_WM_USER_TIME, as
    // Qt does when it takes a key press.
    QString takesKey(int withinMs = kWithinMs)
    {
        xcb_connection_t *x = m_probe.connection();
        const XcbReply<xcb_get_input_focus_reply_t> focus(
            xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr));
        if (!focus || focus->focus == XCB_WINDOW_NONE ||
            focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT)
            return QStringLiteral("no window has the keyboard");
        const QList<quint32> timeWindow =
            m_probe.cardinals(focus->focus, "_NET_WM_USER_TIME_WINDOW");
        const xcb_window_t clock = timeWindow.isEmpty() ? focus->focus : timeWindow.first();
        const QList<quint32> before = m_probe.cardinals(clock, "_NET_WM_USER_TIME");
        XUser user(m_server);
        if (const QString problem = user.keys({QStringLiteral("shift")}); !problem.isEmpty())
            return problem;
        QElapsedTimer waited;
        waited.start();
        while (m_probe.cardinals(clock, "_NET_WM_USER_TIME") == before) {
            if (waited.elapsed() > withinMs)
                return QStringLiteral("a key press not taken within %1 ms").arg(withinMs);
            QThread::msleep(10);
        }
        return {};
    }

    // All three, the first failure named.
    QString answers(xcb_window_t window)
    {
        QString problem = ping(window);
        if (problem.isEmpty())
            problem = repaints(window);
        if (problem.isEmpty())
            problem = takesKey();
        return problem;
    }

private:
    static constexpr uint32_t kCoverColour = 0x13579b;

    qsizetype coverPixels(const QRect &area)
    {
        const QImage shot = m_probe.grab(area);
        if (shot.isNull())
            return area.width() * area.height();
        qsizetype count = 0;
        for (int y = 0; y < shot.height(); ++y) {
            const auto *line = reinterpret_cast<const QRgb *>(shot.constScanLine(y));
            for (int i = 0; i < shot.width(); ++i)
                count += (line[i] & 0xffffff) == kCoverColour;
        }
        return count;
    }

    XServer &m_server;
    XProbe m_probe;
};
