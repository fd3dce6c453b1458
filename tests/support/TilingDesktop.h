#pragma once

#include "tests/support/ChildProcess.h"
#include "tests/support/RunAsUser.h"
#include "tests/support/XServer.h"
#include "tests/support/XUser.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QTemporaryDir>
#include <QThread>

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <optional>

// A tiling desktop for one test, as a user of one has it: sway, headless and native
// Wayland, run as an unprivileged user (sway is no program for root) on an output
// at scale 2; or i3 on a private X server. Both answer the same IPC tree, which
// tells where each window is and whether it floats; keys come through the
// compositor's virtual keyboard (wtype) or XTest (xdotool).
class TilingDesktop
{
public:
    enum class Kind { Sway, I3 };

    // A window as the tiling manager holds it.
    struct Window
    {
        bool floating = false;
        bool fullscreen = false;
        QRect rect;
        quint32 xWindow = 0; // the X client window (i3)
    };

    explicit TilingDesktop(Kind kind) : m_kind(kind), m_user(NobodyOrCurrentUser()) {}
    ~TilingDesktop()
    {
        for (const std::unique_ptr<QProcess> &client : m_clients)
            stopChild(*client);
        stopChild(m_compositor);
    }
    TilingDesktop(const TilingDesktop &) = delete;
    TilingDesktop &operator=(const TilingDesktop &) = delete;

    Kind kind() const { return m_kind; }

    // Empty once the desktop manages its screen; otherwise why not.
    QString start() { return m_kind == Kind::Sway ? startSway() : startI3(); }

    // The environment a program on this desktop starts with.
    QProcessEnvironment environment() const
    {
        if (m_kind == Kind::I3)
            return m_x->environment();
        QProcessEnvironment env = cleanEnvironment();
        unwindThroughWayland(env);
        env.insert(QStringLiteral("HOME"), m_runtime.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), m_socket);
        env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
        return env;
    }
    QString folder() const { return m_runtime.path(); }

    // A program on this desktop, as its user; stopped with the desktop.
    QProcess *startClient(const QString &program, const QStringList &arguments = {})
    {
        QProcess *client = m_clients.emplace_back(std::make_unique<QProcess>()).get();
        prepare(*client);
        client->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        client->setStandardOutputFile(QProcess::nullDevice());
        client->start(ProgramReachableBy(clientUser(), program, m_runtime.path()), arguments);
        return client->waitForStarted(10000) ? client : nullptr;
    }

    // Runs a tool of the desktop's to its end; its output, or nothing when it failed.
    std::optional<QByteArray> run(const QString &program, const QStringList &arguments)
    {
        QProcess tool;
        prepare(tool);
        tool.start(program, arguments);
        if (!tool.waitForFinished(30000) || tool.exitStatus() != QProcess::NormalExit ||
            tool.exitCode() != 0)
            return std::nullopt;
        return tool.readAllStandardOutput();
    }

    // A command to the window manager, as its IPC takes them: "fullscreen enable".
    QString command(const QString &criteria, const QString &what)
    {
        const auto reply = run(ipcTool(), {criteria + u' ' + what});
        if (!reply)
            return ipcTool() + QStringLiteral(" failed: ") + what;
        return QJsonDocument::fromJson(*reply).array().at(0).toObject().value("success").toBool()
                   ? QString()
                   : QStringLiteral("refused: ") + QString::fromUtf8(*reply);
    }

    // The window with this title, if the manager holds one.
    std::optional<Window> window(const QString &title)
    {
        const auto reply = run(ipcTool(), {QStringLiteral("-t"), QStringLiteral("get_tree")});
        if (!reply)
            return std::nullopt;
        return find(QJsonDocument::fromJson(*reply).object(), title, false);
    }
    std::optional<Window> waitForWindow(const QString &title, int timeoutMs = 20000)
    {
        for (QDeadlineTimer deadline(timeoutMs);;) {
            if (const auto found = window(title))
                return found;
            if (deadline.hasExpired())
                return std::nullopt;
            QThread::msleep(50);
        }
    }
    // Once the manager has placed it and nothing moves any more.
    std::optional<Window> settledWindow(const QString &title, int timeoutMs = 20000)
    {
        std::optional<Window> last = waitForWindow(title, timeoutMs);
        int sameFor = 0;
        for (QDeadlineTimer deadline(timeoutMs); last && !deadline.hasExpired() && sameFor < 6;) {
            QThread::msleep(50);
            const std::optional<Window> now = window(title);
            sameFor = now && now->rect == last->rect ? sameFor + 1 : 0;
            last = now;
        }
        return sameFor >= 6 ? last : std::nullopt;
    }
    bool waitUntilGone(const QString &title, int timeoutMs = 10000)
    {
        for (QDeadlineTimer deadline(timeoutMs); !deadline.hasExpired(); QThread::msleep(50)) {
            if (!window(title))
                return true;
        }
        return false;
    }

    // Keys as xdotool names them ("alt+l", "Escape", "x"), to the focused window.
    QString keys(const QStringList &names)
    {
        if (m_kind == Kind::I3)
            return XUser(*m_x).keys(names);
        // wtype brings a new keyboard each time: a pause lets the client take it.
        QStringList arguments = {QStringLiteral("-s"), QStringLiteral("300")};
        for (const QString &name : names) {
            QStringList parts = name.split(u'+');
            const QString key = parts.takeLast();
            for (const QString &modifier : parts)
                arguments << QStringLiteral("-M") << modifier;
            arguments << QStringLiteral("-k") << key;
            for (const QString &modifier : parts)
                arguments << QStringLiteral("-m") << modifier;
            arguments << QStringLiteral("-s") << QStringLiteral("40");
        }
        return run(QStringLiteral("wtype"), arguments)
                   ? QString()
                   : QStringLiteral("wtype failed (package wtype)");
    }

    // Keys until a window with this title shows: a key the client took no keyboard
    // for yet is lost, and nothing else tells.
    std::optional<Window> keysUntil(const QStringList &names, const QString &title)
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!keys(names).isEmpty())
                return std::nullopt;
            if (const auto found = waitForWindow(title, 5000))
                return found;
        }
        return std::nullopt;
    }
    bool keysUntilGone(const QStringList &names, const QString &title)
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!keys(names).isEmpty())
                return false;
            if (waitUntilGone(title, 5000))
                return true;
        }
        return false;
    }

    // The whole screen as a PNG file; empty on success.
    QString screenshot(const QString &file)
    {
        if (m_kind == Kind::I3) {
            XProbe probe(m_x->display());
            return probe.grab(QRect(QPoint(0, 0), m_x->screenSize())).save(file)
                       ? QString()
                       : QStringLiteral("cannot grab the screen");
        }
        const QString own = m_runtime.filePath(QStringLiteral("shot.png"));
        if (!run(QStringLiteral("grim"), {own}))
            return QStringLiteral("grim failed (package grim)");
        QFile::remove(file);
        return QFile::copy(own, file) ? QString() : QStringLiteral("cannot write ") + file;
    }

    XServer *xServer() { return m_x.get(); }

private:
    QString ipcTool() const
    {
        return m_kind == Kind::Sway ? QStringLiteral("swaymsg") : QStringLiteral("i3-msg");
    }

    // As the desktop's user, in its environment, ending with the test.
    // Sway's clients are its user's; i3's, on the test's own X server, the test's.
    TestUser clientUser() const { return m_kind == Kind::Sway ? m_user : CurrentUser(); }

    void prepare(QProcess &process)
    {
        QProcessEnvironment env = environment();
        if (m_kind == Kind::Sway && !m_ipcSocket.isEmpty())
            env.insert(QStringLiteral("SWAYSOCK"), m_ipcSocket);
        process.setProcessEnvironment(env);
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

    QString startSway()
    {
        if (!m_runtime.isValid())
            return QStringLiteral("no temporary folder");
        // The runtime folder is the user's own, mode 0700, as the Wayland library demands.
        if (::chown(QFile::encodeName(m_runtime.path()).constData(), m_user.uid, m_user.gid) != 0)
            return QStringLiteral("cannot give the runtime folder to the user");
        QFile::setPermissions(m_runtime.path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString config = m_runtime.filePath(QStringLiteral("sway.config"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write ") + config;
        file.write("output HEADLESS-1 resolution 1920x1080 scale 2\n"
                   "xwayland disable\n"
                   "default_border normal\n");
        file.close();
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
        env.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
        env.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        prepare(m_compositor);
        m_compositor.setProcessEnvironment(env);
        m_compositor.setStandardOutputFile(m_runtime.filePath(QStringLiteral("sway.log")));
        m_compositor.setStandardErrorFile(m_runtime.filePath(QStringLiteral("sway.log")));
        m_compositor.start(QStringLiteral("sway"), {QStringLiteral("-c"), config});
        if (!m_compositor.waitForStarted(10000))
            return QStringLiteral("sway does not start (package sway)");
        for (QDeadlineTimer deadline(20000); !deadline.hasExpired();) {
            const QDir dir(m_runtime.path());
            const QStringList ipc = dir.entryList({QStringLiteral("sway-ipc.*")}, QDir::System);
            for (const QString &name : dir.entryList({QStringLiteral("wayland-*")}, QDir::System)) {
                if (!name.endsWith(QLatin1String(".lock")))
                    m_socket = name;
            }
            if (!m_socket.isEmpty() && !ipc.isEmpty()) {
                m_ipcSocket = dir.filePath(ipc.constFirst());
                if (run(QStringLiteral("swaymsg"),
                        {QStringLiteral("-t"), QStringLiteral("get_outputs")}))
                    return {};
            }
            if (m_compositor.waitForFinished(50))
                break;
        }
        QFile log(m_runtime.filePath(QStringLiteral("sway.log")));
        log.open(QIODevice::ReadOnly);
        return QStringLiteral("sway never came up: ") + QString::fromLocal8Bit(log.readAll());
    }

    QString startI3()
    {
        m_x = std::make_unique<XServer>();
        if (QString why = m_x->start(); !why.isEmpty())
            return why;
        if (QString why = m_x->mergeResources("Xft.dpi: 96"); !why.isEmpty())
            return why;
        const QString config = m_runtime.filePath(QStringLiteral("i3.config"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write ") + config;
        // The first line keeps i3 from converting the file, which would add a bar.
        file.write("# i3 config file (v4)\nfont pango:DejaVu Sans 8\n");
        file.close();
        QProcess *wm = m_x->startClient(QStringLiteral("i3"), {QStringLiteral("-c"), config});
        if (!wm)
            return QStringLiteral("i3 does not start (package i3-wm)");
        XProbe probe(m_x->display());
        for (QDeadlineTimer deadline(20000); !deadline.hasExpired(); QThread::msleep(50)) {
            if (!probe.cardinals(probe.root(), "_NET_SUPPORTING_WM_CHECK").isEmpty() &&
                run(QStringLiteral("i3-msg"), {QStringLiteral("-t"), QStringLiteral("get_tree")}))
                return {};
            if (wm->state() != QProcess::Running)
                break;
        }
        return QStringLiteral("i3 never took the screen");
    }

    static std::optional<Window> find(const QJsonObject &node, const QString &title, bool floating)
    {
        if (node.value("name").toString() == title &&
            (node.contains("pid") || node.value("window").toInteger() != 0)) {
            Window found;
            found.floating = floating;
            found.fullscreen = node.value("fullscreen_mode").toInt() != 0;
            const QJsonObject rect = node.value("rect").toObject();
            found.rect = QRect(rect.value("x").toInt(), rect.value("y").toInt(),
                               rect.value("width").toInt(), rect.value("height").toInt());
            found.xWindow = quint32(node.value("window").toInteger());
            return found;
        }
        // i3 keeps a floating window inside a floating container of its own.
        const bool inFloating = floating || node.value("type").toString() == "floating_con";
        for (const QJsonValue &child : node.value("nodes").toArray()) {
            if (auto found = find(child.toObject(), title, inFloating))
                return found;
        }
        for (const QJsonValue &child : node.value("floating_nodes").toArray()) {
            if (auto found = find(child.toObject(), title, true))
                return found;
        }
        return std::nullopt;
    }

    Kind m_kind;
    TestUser m_user;
    QTemporaryDir m_runtime;
    QProcess m_compositor;
    std::unique_ptr<XServer> m_x;
    std::vector<std::unique_ptr<QProcess>> m_clients;
    QString m_socket;
    QString m_ipcSocket;
};
