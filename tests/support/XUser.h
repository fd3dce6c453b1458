#pragma once

#include "tests/support/ChildProcess.h"
#include "tests/support/XProbe.h"
#include "tests/support/XServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStringList>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sys/types.h>
#include <unistd.h>

// A user at a private X server's keyboard and mouse, through xdotool's XTest
// events: what the program gets is what a real keyboard would send it.
class XUser
{
public:
    explicit XUser(XServer &server) : m_server(server) {}
    ~XUser() { stopChild(m_background); }
    XUser(const XUser &) = delete;
    XUser &operator=(const XUser &) = delete;

    // Empty when xdotool ran and succeeded; otherwise what went wrong.
    QString run(const QStringList &arguments)
    {
        QProcess xdotool;
        xdotool.setProcessEnvironment(m_server.environment());
        xdotool.start(QStringLiteral("xdotool"), arguments);
        if (!xdotool.waitForStarted(10000))
            return QStringLiteral("xdotool does not start (package xdotool)");
        if (!xdotool.waitForFinished(60000) || xdotool.exitCode() != 0)
            return QStringLiteral("xdotool %1 failed: %2")
                .arg(arguments.join(u' '), QString::fromLocal8Bit(xdotool.readAllStandardError()));
        return {};
    }

    QString click(QPoint at)
    {
        return run({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                    QStringLiteral("click"), QStringLiteral("1")});
    }
    QString moveTo(QPoint at)
    {
        return run({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())});
    }
    // Each character as its own key press. One the keyboard map lacks gets a spare key
    // of its own first, for good: xdotool would map one for the moment and take it
    // back after the press, and a program that reads the map only when it comes to
    // the press, later on a busy machine, would then read another character.
    QString type(const QString &text, int delayMs = 40)
    {
        QString problem = giveKeys(text);
        if (problem.isEmpty())
            problem = run({QStringLiteral("type"), QStringLiteral("--delay"),
                           QString::number(delayMs), text});
        return problem;
    }
    // Empty once every character of the text is on a key of the server's map.
    QString giveKeys(const QString &text)
    {
        xcb_connection_t *connection =
            xcb_connect(m_server.display().toLatin1().constData(), nullptr);
        const auto done = qScopeGuard([connection] { xcb_disconnect(connection); });
        if (xcb_connection_has_error(connection))
            return QStringLiteral("cannot connect to ") + m_server.display();
        const xcb_setup_t *setup = xcb_get_setup(connection);
        const int first = setup->min_keycode;
        const int count = setup->max_keycode - setup->min_keycode + 1;
        const XcbReply<xcb_get_keyboard_mapping_reply_t> map(xcb_get_keyboard_mapping_reply(
            connection, xcb_get_keyboard_mapping(connection, xcb_keycode_t(first), uint8_t(count)),
            nullptr));
        if (!map)
            return QStringLiteral("cannot read the keyboard map");
        const int perKey = map->keysyms_per_keycode;
        QList<xcb_keysym_t> syms(xcb_get_keyboard_mapping_keysyms(map.get()),
                                 xcb_get_keyboard_mapping_keysyms(map.get()) + count * perKey);
        int spare = 0;
        for (const char32_t c : text.toUcs4()) {
            // Latin-1 has keysyms of its own; everything else is Unicode plus 0x01000000.
            const xcb_keysym_t sym =
                (c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff) ? c : 0x01000000 | c;
            if (c < 0x20 || syms.contains(sym))
                continue;
            while (spare < count &&
                   !std::all_of(
                       syms.begin() + spare * perKey, syms.begin() + (spare + 1) * perKey,
                       [](xcb_keysym_t s) { return s == 0; }))
                ++spare;
            if (spare == count)
                return QStringLiteral("no spare key left for U+%1").arg(uint(c), 4, 16);
            const xcb_keysym_t both[2] = {sym, sym};
            XcbReply<xcb_generic_error_t> error(xcb_request_check(
                connection, xcb_change_keyboard_mapping_checked(
                                connection, 1, xcb_keycode_t(first + spare), 2, both)));
            if (error)
                return QStringLiteral("the key for U+%1 was refused").arg(uint(c), 4, 16);
            std::fill(syms.begin() + spare * perKey, syms.begin() + (spare + 1) * perKey, sym);
        }
        return {};
    }
    // Goes on typing while the test does other things; stopped with the user.
    QString typeInBackground(const QString &text, int delayMs)
    {
        m_background.setProcessEnvironment(m_server.environment());
        m_background.start(
            QStringLiteral("xdotool"),
            {QStringLiteral("type"), QStringLiteral("--delay"), QString::number(delayMs), text});
        return m_background.waitForStarted(10000)
                   ? QString()
                   : QStringLiteral("xdotool does not start (package xdotool)");
    }
    // Gives the keyboard to the window of this process with this title.
    QString focus(qint64 pid, const QString &title)
    {
        return run({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--all"),
                    QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), QString::number(pid),
                    QStringLiteral("--name"),
                    QStringLiteral("^%1$").arg(QRegularExpression::escape(title)),
                    QStringLiteral("windowactivate"), QStringLiteral("--sync"),
                    QStringLiteral("windowfocus"), QStringLiteral("--sync")});
    }

    // A child of this process by its command name, such as "Xvfb" or "weston".
    static pid_t childNamed(const char *command)
    {
        const QByteArray wanted = QByteArray("(") + command + ')';
        const QString self = QString::number(::getpid());
        for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            // pid (comm) state ppid ...
            const QByteArray line = stat.readAll();
            const qsizetype close = line.lastIndexOf(')');
            const QList<QByteArray> rest = line.mid(close + 2).split(' ');
            if (line.contains(wanted) && rest.size() > 1 && rest[1] == self.toLatin1())
                return pid_t(entry.toLongLong());
        }
        return 0;
    }
    // Key names as xdotool takes them, e.g. "alt+s", "Return".
    QString keys(const QStringList &names)
    {
        return run(
            QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("40")} +
            names);
    }

    // Puts UTF-8 text on the clipboard as another program does (xclip, which serves it
    // until the server stops); `file` is where the text is kept meanwhile.
    QString offerClipboard(const QString &text, const QString &file)
    {
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(text.toUtf8()) < 0)
            return QStringLiteral("cannot write ") + file;
        out.close();
        if (!m_server.startClient(QStringLiteral("xclip"),
                                  {QStringLiteral("-quiet"), QStringLiteral("-selection"),
                                   QStringLiteral("clipboard"), QStringLiteral("-t"),
                                   QStringLiteral("UTF8_STRING"), file}))
            return QStringLiteral("xclip does not start (package xclip)");
        if (!XProbe(m_server.display()).waitForSelectionOwner("CLIPBOARD"))
            return QStringLiteral("xclip never took the clipboard");
        return {};
    }

    // Asks the window manager, as a pager or a key binding does, to add or remove
    // _NET_WM_STATE states such as "_NET_WM_STATE_FULLSCREEN" (two at most).
    QString requestState(xcb_window_t window, bool add, const QList<QByteArray> &states)
    {
        xcb_connection_t *connection =
            xcb_connect(m_server.display().toLatin1().constData(), nullptr);
        if (xcb_connection_has_error(connection)) {
            xcb_disconnect(connection);
            return QStringLiteral("cannot connect to ") + m_server.display();
        }
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = atom(connection, "_NET_WM_STATE");
        message.data.data32[0] = add ? 1 : 0;
        for (qsizetype i = 0; i < states.size() && i < 2; ++i)
            message.data.data32[1 + i] = atom(connection, states[i].constData());
        message.data.data32[3] = 2; // from a pager: the user's own request
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        // Checked, so that the request has reached the server before we go on.
        xcb_generic_error_t *error = xcb_request_check(
            connection, xcb_send_event_checked(connection, 0, root,
                                               XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT |
                                                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                                               reinterpret_cast<const char *>(&message)));
        const bool sent = !error;
        std::free(error);
        xcb_disconnect(connection);
        return sent ? QString() : QStringLiteral("the state request was refused");
    }

    // The window's _NET_WM_STATE, by name.
    QList<QByteArray> states(xcb_window_t window)
    {
        XProbe probe(m_server.display());
        xcb_connection_t *connection = probe.connection();
        QList<QByteArray> names;
        for (const quint32 value : probe.cardinals(window, "_NET_WM_STATE")) {
            const XcbReply<xcb_get_atom_name_reply_t> reply(
                xcb_get_atom_name_reply(connection, xcb_get_atom_name(connection, value), nullptr));
            if (reply) {
                names.append(QByteArray(xcb_get_atom_name_name(reply.get()),
                                        xcb_get_atom_name_name_length(reply.get())));
            }
        }
        return names;
    }

private:
    static xcb_atom_t atom(xcb_connection_t *connection, const char *name)
    {
        auto *reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return value;
    }

    XServer &m_server;
    QProcess m_background;
};
