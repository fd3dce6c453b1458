#pragma once

#include "tests/support/ChildProcess.h"
#include "tests/support/XProbe.h"
#include "tests/support/XServer.h"

#include <QProcess>

#include <xcb/xcb.h>

#include <sys/prctl.h>

#include <csignal>
#include <cstring>

// The real editor on an XServer, started as a shell would: with arguments, from a
// working folder, standard error kept, or written to a file where a long run would
// fill the pipe nobody reads (the editor then stops in its next write). Stopped when
// it goes out of scope.
class EditorOnX
{
public:
    EditorOnX(XServer &server, const QString &program, const QStringList &arguments,
              const QString &workingFolder = QString(),
              QProcessEnvironment environment = QProcessEnvironment(),
              const QString &errorFile = QString())
        : m_server(server)
    {
        m_process.setProcessEnvironment(environment.isEmpty() ? server.environment() : environment);
        if (!workingFolder.isEmpty())
            m_process.setWorkingDirectory(workingFolder);
        if (!errorFile.isEmpty()) {
            m_process.setStandardOutputFile(errorFile, QIODevice::Append);
            m_process.setStandardErrorFile(errorFile, QIODevice::Append);
        }
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_process.start(program, arguments);
        m_process.waitForStarted(10000);
    }
    EditorOnX(const EditorOnX &) = delete;
    EditorOnX &operator=(const EditorOnX &) = delete;

    ~EditorOnX() { stopChild(m_process); }

    QProcess &process() { return m_process; }
    bool running() const { return m_process.state() == QProcess::Running; }

    // Asks a window to close, as a window manager's close button does.
    bool close(xcb_window_t window)
    {
        xcb_connection_t *x = xcb_connect(m_server.display().toLatin1().constData(), nullptr);
        if (xcb_connection_has_error(x)) {
            xcb_disconnect(x);
            return false;
        }
        xcb_client_message_event_t message = {};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = atom(x, "WM_PROTOCOLS");
        message.data.data32[0] = atom(x, "WM_DELETE_WINDOW");
        message.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(x, 0, window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char *>(&message));
        // A round trip: the server has dealt with the message before the connection goes.
        XcbReply<xcb_get_input_focus_reply_t>(
            xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr));
        const bool sent = !xcb_connection_has_error(x);
        xcb_disconnect(x);
        return sent;
    }

    // The exit code once the editor ends by itself, or -1 after the time is up.
    int exitCode(int timeoutMs = 20000)
    {
        if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(timeoutMs))
            return -1;
        if (m_process.exitStatus() != QProcess::NormalExit)
            return -1;
        return m_process.exitCode();
    }

private:
    static xcb_atom_t atom(xcb_connection_t *x, const char *name)
    {
        const XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            x, xcb_intern_atom(x, 0, uint16_t(std::strlen(name)), name), nullptr));
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    XServer &m_server;
    QProcess m_process;
};
