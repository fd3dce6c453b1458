#pragma once

#include "tests/support/ChildProcess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/prctl.h>

#include <csignal>

// A private headless Wayland compositor for one test: its own runtime folder
// (mode 0700, as the Wayland library demands) holds its socket.
class WestonServer
{
public:
    // With `xwayland`, weston also serves X clients through Xwayland, started on the
    // first one that connects, as a desktop session does. With `onXDisplay`, weston
    // shows its output in a window on that X server instead of in memory, and takes
    // that server's pointer and keyboard as its seat (the headless one has none).
    explicit WestonServer(int scale, bool xwayland = false, const QString &socket = socketName(),
                          const QString &onXDisplay = {})
        : m_socket(socket)
    {
        if (!m_runtime.isValid() ||
            !QFile::setPermissions(m_runtime.path(), QFileDevice::ReadOwner |
                                                         QFileDevice::WriteOwner |
                                                         QFileDevice::ExeOwner))
            return;
        QProcessEnvironment env = cleanEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        m_server.setStandardOutputFile(m_runtime.filePath(QStringLiteral("weston.log")));
        m_server.setStandardErrorFile(m_runtime.filePath(QStringLiteral("weston.log")));
        // Ends with the test, even when the test is killed.
        m_server.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        if (!onXDisplay.isEmpty())
            env.insert(QStringLiteral("DISPLAY"), onXDisplay);
        m_server.setProcessEnvironment(env);
        QStringList arguments = {onXDisplay.isEmpty()
                                     ? QStringLiteral("--backend=headless-backend.so")
                                     : QStringLiteral("--backend=x11-backend.so"),
                                 QStringLiteral("--socket=") + m_socket,
                                 QStringLiteral("--no-config"),
                                 QStringLiteral("--idle-time=0"),
                                 QStringLiteral("--width=1024"),
                                 QStringLiteral("--height=768"),
                                 QStringLiteral("--scale=%1").arg(scale)};
        if (xwayland)
            arguments.append(QStringLiteral("--xwayland"));
        if (!onXDisplay.isEmpty())
            arguments.append(QStringLiteral("--use-pixman"));
        m_server.start(QStringLiteral("weston"), arguments);
        if (!m_server.waitForStarted(10000))
            return;
        const QString path = m_runtime.filePath(m_socket);
        for (QDeadlineTimer deadline(20000); !deadline.hasExpired();) {
            if (QFileInfo::exists(path) && (!xwayland || !xDisplay().isEmpty())) {
                m_running = true;
                return;
            }
            if (m_server.waitForFinished(50))
                return;
        }
    }
    ~WestonServer() { stopChild(m_server); }
    WestonServer(const WestonServer &) = delete;
    WestonServer &operator=(const WestonServer &) = delete;

    bool isRunning() const { return m_running; }
    qint64 processId() const { return m_server.processId(); }
    QString runtimeDir() const { return m_runtime.path(); }
    // The socket's name in the runtime folder, as WAYLAND_DISPLAY names it.
    static QString socketName() { return QStringLiteral("wayland-test"); }
    QString socket() const { return m_socket; }

    // A Qt program natively on this compositor alone: no X display, its state and
    // settings in `home`.
    QProcessEnvironment clientEnvironment(const QTemporaryDir &home) const
    {
        QProcessEnvironment env = cleanEnvironment();
        env.insert("XDG_RUNTIME_DIR", runtimeDir());
        env.insert("WAYLAND_DISPLAY", m_socket);
        env.insert("QT_QPA_PLATFORM", "wayland");
        env.insert("XDG_STATE_HOME", home.filePath("state"));
        env.insert("XDG_CONFIG_HOME", home.filePath("config"));
        env.remove("DISPLAY");
#ifdef __SANITIZE_ADDRESS__
        // As in tst_displayplatform: what Mesa's software renderer keeps lies in a library
        // Qt's Wayland plugin has unloaded by the exit, which no suppression can name.
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0");
#endif
        return env;
    }
    // What weston has said so far, for a failure's message.
    QByteArray log() const
    {
        QFile file(m_runtime.filePath(QStringLiteral("weston.log")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // The X display weston listens on for Xwayland, such as ":1"; empty without.
    QString xDisplay() const
    {
        const QByteArray text = log();
        const QByteArray marker = "xserver listening on display ";
        const qsizetype at = text.indexOf(marker);
        if (at < 0)
            return {};
        const qsizetype end = text.indexOf('\n', at);
        return QString::fromLatin1(
            text.mid(at + marker.size(), end - at - marker.size()).trimmed());
    }

private:
    QString m_socket;
    QTemporaryDir m_runtime;
    QProcess m_server;
    bool m_running = false;
};
