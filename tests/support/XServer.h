#pragma once

#include "tests/support/ChildProcess.h"
#include "tests/support/XProbe.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <sys/prctl.h>

#include <csignal>
#include <memory>
#include <vector>

// A private X server for one test, as a desktop would have it: Xvfb on a display
// number it picks itself (-displayfd), no TCP, the resources a desktop sets
// (Xft.dpi) and, when asked, a window manager. Programs started through it get a
// clean environment: this display, a home of their own. Whatever it starts it
// stops again, so several tests can each run one at the same time. XProbe reads
// the display back.
class XServer
{
public:
    explicit XServer(QSize screen = QSize(1280, 1024)) : m_screenSize(screen) {}
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;

    ~XServer()
    {
        for (const std::unique_ptr<QProcess> &client : m_clients)
            stopChild(*client);
        stopChild(m_server);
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
        if (!XProbe(m_display).isConnected())
            return QStringLiteral("cannot connect to ") + m_display;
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

    // Openbox, with its own empty configuration; empty once it frames the windows mapped.
    QString startWindowManager()
    {
        QProcess *wm = startClient(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        if (!wm)
            return QStringLiteral("openbox does not start (package openbox)");
        XProbe probe(m_display);
        QElapsedTimer clock;
        clock.start();
        while (probe.cardinals(probe.root(), "_NET_SUPPORTING_WM_CHECK").isEmpty()) {
            if (clock.elapsed() > 20000 || wm->state() != QProcess::Running)
                return QStringLiteral("openbox never took the screen");
            QThread::msleep(20);
        }
        if (!probe.waitForWindowManager())
            return QStringLiteral("openbox never framed a window");
        return {};
    }

    // The environment a program on this display starts with.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = cleanEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.path());
        return env;
    }

    // A program on this display, stopped with the server; null if it does not start.
    QProcess *startClient(const QString &program, const QStringList &arguments = {})
    {
        QProcess *client = m_clients.emplace_back(std::make_unique<QProcess>()).get();
        client->setProcessEnvironment(environment());
        client->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        client->setStandardOutputFile(QProcess::nullDevice());
        client->start(program, arguments);
        return client->waitForStarted(10000) ? client : nullptr;
    }

private:
    QSize m_screenSize;
    QTemporaryDir m_home;
    QProcess m_server;
    std::vector<std::unique_ptr<QProcess>> m_clients;
    QString m_display;
};
