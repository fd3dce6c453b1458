#pragma once

#include "tests/support/ChildProcess.h"
#include "tests/support/RunAsUser.h"
#include "tests/support/XProbe.h"
#include "tests/support/XServer.h"
#include "tests/support/XUser.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <optional>

// A Wayland compositor that can enlarge a window by itself, for one test:
// - weston, drawn into a window of a private X server (its X11 back end), so that
//   its key bindings (Super+Shift+F fullscreen, Super+Shift+M maximize) are pressed
//   through XTest and what it shows is read off that X screen;
// - KWin on its virtual back end, as an unprivileged user on a session bus of its
//   own, told through its scripting what to do and asked where a window is.
class StackingCompositor
{
public:
    enum class Kind { Weston, KWin };

    explicit StackingCompositor(Kind kind) : m_kind(kind), m_user(NobodyOrCurrentUser()) {}
    ~StackingCompositor()
    {
        for (QProcess *process : {&m_client, &m_compositor, &m_bus})
            stopChild(*process);
    }
    StackingCompositor(const StackingCompositor &) = delete;
    StackingCompositor &operator=(const StackingCompositor &) = delete;

    // Empty once it runs; otherwise why not.
    QString start()
    {
        if (!m_runtime.isValid())
            return QStringLiteral("no temporary folder");
        const TestUser owner = m_kind == Kind::KWin ? m_user : CurrentUser();
        if (::chown(QFile::encodeName(m_runtime.path()).constData(), owner.uid, owner.gid) != 0)
            return QStringLiteral("cannot give the runtime folder to the user");
        QFile::setPermissions(m_runtime.path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return m_kind == Kind::Weston ? startWeston() : startKWin();
    }

    // Starts the program as a client of the compositor; false if it does not start.
    // Its Wayland messages go to clientLog().
    bool startClient(const QString &program, const QStringList &arguments = {})
    {
        prepare(m_client);
        QProcessEnvironment env = m_client.processEnvironment();
        env.insert(QStringLiteral("WAYLAND_DEBUG"), QStringLiteral("client"));
        m_client.setProcessEnvironment(env);
        m_client.setStandardOutputFile(QProcess::nullDevice());
        m_client.setStandardErrorFile(m_runtime.filePath(QStringLiteral("client.log")));
        m_client.start(ProgramReachableBy(clientUser(), program, m_runtime.path()), arguments);
        return m_client.waitForStarted(10000);
    }
    bool clientRuns() const { return m_client.state() == QProcess::Running; }

    // Asks the compositor to enlarge the window with this caption.
    QString enlarge(const QString &caption, bool fullscreen)
    {
        if (m_kind == Kind::Weston) {
            XUser user(*m_x);
            const QString moved = user.moveTo(QPoint(10, 100));
            if (!moved.isEmpty())
                return moved;
            return user.keys(
                {fullscreen ? QStringLiteral("super+shift+f") : QStringLiteral("super+shift+m")});
        }
        const QString script = QStringLiteral("%3.forEach(function (c) { if (c.caption == \"%1\") "
                                              "{ %2; print(\"ENLARGED \" + c.fullScreen + \" \" + "
                                              "c.frameGeometry.width); } });")
                                   .arg(caption,
                                        fullscreen ? QStringLiteral("c.fullScreen = true")
                                                   : QStringLiteral("c.setMaximize(true, true)"),
                                        kWindows);
        return runScript(script) ? QString() : QStringLiteral("the KWin script did not run");
    }

    // Where the compositor shows the window: weston, the editing area's magenta on
    // the screen; KWin, the window's frame as it says, with its fullscreen state.
    struct Shown
    {
        QRect rect;
        bool enlarged = false;
        bool operator==(const Shown &other) const
        {
            return rect == other.rect && enlarged == other.enlarged;
        }
    };
    std::optional<Shown> shown(const QString &caption)
    {
        if (m_kind == Kind::Weston) {
            XProbe probe(m_x->display());
            const QImage screen = probe.grab(QRect(QPoint(0, 0), m_x->screenSize()));
            QRect magenta;
            for (int y = 0; y < screen.height(); y += 2) {
                for (int x = 0; x < screen.width(); x += 2) {
                    if (screen.pixel(x, y) == qRgb(255, 0, 255))
                        magenta |= QRect(x, y, 2, 2);
                }
            }
            if (magenta.isEmpty())
                return std::nullopt;
            return Shown{magenta, false};
        }
        const QString marker = QStringLiteral("SHOWN%1").arg(++m_scripts);
        const QString script =
            QStringLiteral(
                "%3.forEach(function (c) { if (c.caption == \"%1\") "
                "print(\"%2 \" + c.frameGeometry.x + \" \" + c.frameGeometry.y + \" \" + "
                "c.frameGeometry.width + \" \" + c.frameGeometry.height + \" \" + "
                "c.fullScreen); });")
                .arg(caption, marker, kWindows);
        if (!runScript(script))
            return std::nullopt;
        const QRegularExpression line(marker +
                                      QStringLiteral(" (-?\\d+) (-?\\d+) (\\d+) (\\d+) (\\w+)"));
        for (QDeadlineTimer deadline(5000); !deadline.hasExpired(); QThread::msleep(50)) {
            const QRegularExpressionMatch match = line.match(log());
            if (match.hasMatch()) {
                return Shown{QRect(match.captured(1).toInt(), match.captured(2).toInt(),
                                   match.captured(3).toInt(), match.captured(4).toInt()),
                             match.captured(5) == QLatin1String("true")};
            }
        }
        return std::nullopt;
    }
    // Once it shows the same twice in a row, a moment apart.
    std::optional<Shown> settled(const QString &caption, int timeoutMs = 20000)
    {
        std::optional<Shown> last;
        int sameFor = 0;
        for (QDeadlineTimer deadline(timeoutMs); !deadline.hasExpired() && sameFor < 4;) {
            QThread::msleep(100);
            const std::optional<Shown> now = shown(caption);
            sameFor = now && last && *now == *last ? sameFor + 1 : 0;
            last = now;
        }
        return sameFor >= 4 ? last : std::nullopt;
    }

    // The sizes the compositor asked of the client's window (xdg_toplevel.configure),
    // 0x0 where it leaves the size to the client.
    QList<QSize> configuredSizes() const
    {
        QFile file(m_runtime.filePath(QStringLiteral("client.log")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QList<QSize> sizes;
        // libwayland names an object "xdg_toplevel@21" up to 1.22 (Debian 12), from 1.23 on
        // "xdg_toplevel#21" (Debian 13).
        const QRegularExpression configure(
            QStringLiteral("xdg_toplevel[@#]\\d+\\.configure\\((\\d+), (\\d+),"));
        for (auto match = configure.globalMatch(QString::fromLatin1(file.readAll()));
             match.hasNext();) {
            const QRegularExpressionMatch one = match.next();
            sizes.append(QSize(one.captured(1).toInt(), one.captured(2).toInt()));
        }
        return sizes;
    }

    QString log() const
    {
        QFile file(m_runtime.filePath(QStringLiteral("compositor.log")));
        return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
    }

    // The screen weston draws into, for a screenshot.
    XServer *xServer() { return m_x.get(); }

private:
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = cleanEnvironment();
        unwindThroughWayland(env);
        env.insert(QStringLiteral("HOME"), m_runtime.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-test"));
        env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
        if (!m_busAddress.isEmpty())
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_busAddress);
        return env;
    }

    // KWin's clients are its user's; weston's, on the test's own X server, the test's.
    TestUser clientUser() const { return m_kind == Kind::KWin ? m_user : CurrentUser(); }

    void prepare(QProcess &process)
    {
        process.setProcessEnvironment(environment());
        process.setWorkingDirectory(m_runtime.path());
        const TestUser user = clientUser();
        process.setChildProcessModifier([user] {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::geteuid() == 0 && user.uid != 0 &&
                (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 ||
                 ::setuid(user.uid) != 0))
                ::_exit(kDropFailedExit);
        });
    }

    QString waitForSocket(QProcess &compositor, const char *name)
    {
        const QString socket = m_runtime.filePath(QStringLiteral("wayland-test"));
        for (QDeadlineTimer deadline(30000); !deadline.hasExpired();) {
            if (QFileInfo::exists(socket))
                return {};
            if (compositor.waitForFinished(50))
                break;
        }
        return QStringLiteral("%1 never came up: %2").arg(QLatin1String(name), log());
    }

    QString startWeston()
    {
        m_x = std::make_unique<XServer>(QSize(1280, 1024));
        if (QString why = m_x->start(); !why.isEmpty())
            return why;
        prepare(m_compositor);
        QProcessEnvironment env = environment();
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.insert(QStringLiteral("DISPLAY"), m_x->display());
        m_compositor.setProcessEnvironment(env);
        m_compositor.setStandardOutputFile(m_runtime.filePath(QStringLiteral("compositor.log")));
        m_compositor.setStandardErrorFile(m_runtime.filePath(QStringLiteral("compositor.log")));
        m_compositor.start(QStringLiteral("weston"),
                           {QStringLiteral("--backend=x11-backend.so"),
                            QStringLiteral("--use-pixman"), QStringLiteral("--socket=wayland-test"),
                            QStringLiteral("--no-config"), QStringLiteral("--idle-time=0"),
                            QStringLiteral("--width=1280"), QStringLiteral("--height=1024")});
        if (!m_compositor.waitForStarted(10000))
            return QStringLiteral("weston does not start (package weston)");
        return waitForSocket(m_compositor, "weston");
    }

    QString startKWin()
    {
        prepare(m_bus);
        m_bus.start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--session"), QStringLiteral("--nofork"),
                     QStringLiteral("--print-address=1")});
        if (!m_bus.waitForStarted(10000))
            return QStringLiteral("dbus-daemon does not start (package dbus-daemon)");
        for (QDeadlineTimer deadline(20000); !m_bus.canReadLine() && !deadline.hasExpired();)
            m_bus.waitForReadyRead(200);
        m_busAddress = QString::fromLatin1(m_bus.readLine().trimmed());
        if (m_busAddress.isEmpty())
            return QStringLiteral("dbus-daemon named no address");
        prepare(m_compositor);
        QProcessEnvironment env = environment();
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // Run through the loader: the program's file capability cannot be granted in a
        // container, and KWin then takes its own Qt platform only when told to.
        env.insert(QStringLiteral("KWIN_FORCE_OWN_QPA"), QStringLiteral("1"));
        m_compositor.setProcessEnvironment(env);
        m_compositor.setStandardOutputFile(m_runtime.filePath(QStringLiteral("compositor.log")));
        m_compositor.setStandardErrorFile(m_runtime.filePath(QStringLiteral("compositor.log")));
        m_compositor.start(
            QStringLiteral("/lib64/ld-linux-x86-64.so.2"),
            {QStringLiteral("/usr/bin/kwin_wayland"), QStringLiteral("--virtual"),
             QStringLiteral("--socket"), QStringLiteral("wayland-test"), QStringLiteral("--width"),
             QStringLiteral("1280"), QStringLiteral("--height"), QStringLiteral("1024"),
             QStringLiteral("--no-lockscreen"), QStringLiteral("--no-global-shortcuts")});
        if (!m_compositor.waitForStarted(10000) || !QFileInfo::exists("/usr/bin/kwin_wayland"))
            return QStringLiteral("KWin does not start (package kwin-wayland)");
        return waitForSocket(m_compositor, "KWin");
    }

    // KWin's windows to a script: windowList() from KWin 6 (Debian 13), clientList() before.
    static constexpr QLatin1StringView kWindows{
        "(workspace.windowList ? workspace.windowList() : workspace.clientList())"};

    // Loads a script into KWin and starts it; its print() lines go to the log.
    bool runScript(const QString &text)
    {
        const QString file = m_runtime.filePath(QStringLiteral("script%1.js").arg(++m_scripts));
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(text.toUtf8()) < 0)
            return false;
        out.close();
        const auto send = [this](const QStringList &call) {
            QProcess dbus;
            prepare(dbus);
            dbus.start(QStringLiteral("dbus-send"),
                       QStringList{QStringLiteral("--session"), QStringLiteral("--print-reply"),
                                   QStringLiteral("--dest=org.kde.KWin"),
                                   QStringLiteral("/Scripting")} +
                           call);
            return dbus.waitForFinished(10000) && dbus.exitCode() == 0;
        };
        return send({QStringLiteral("org.kde.kwin.Scripting.loadScript"),
                     QStringLiteral("string:") + file,
                     QStringLiteral("string:s%1").arg(m_scripts)}) &&
               send({QStringLiteral("org.kde.kwin.Scripting.start")});
    }

    Kind m_kind;
    TestUser m_user;
    QTemporaryDir m_runtime;
    std::unique_ptr<XServer> m_x;
    QProcess m_bus;
    QProcess m_compositor;
    QProcess m_client;
    QString m_busAddress;
    int m_scripts = 0;
};
