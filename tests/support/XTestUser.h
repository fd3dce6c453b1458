#pragma once

#include "tests/support/XServer.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <QDir>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

// A user at the keyboard of a private X server: keys go through the XTest
// extension (xdotool), as the server would deliver a person's typing.
class XTestUser
{
public:
    explicit XTestUser(const XServer &server) : m_env(server.environment()) {}
    ~XTestUser()
    {
        if (m_background.state() != QProcess::NotRunning) {
            m_background.kill();
            m_background.waitForFinished(5000);
        }
    }

    // Types into the window that has the focus, a key every `delayMs`.
    bool type(const QString &text, int delayMs = 20)
    {
        return run(
            {QStringLiteral("type"), QStringLiteral("--delay"), QString::number(delayMs), text});
    }
    // Keys by their X names, such as "ctrl+End" or "Return".
    bool keys(const QStringList &names) { return run(QStringList{QStringLiteral("key")} + names); }
    // Gives the keyboard to the window of this process with this title.
    bool focus(qint64 pid, const QString &title)
    {
        return run({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--all"),
                    QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), QString::number(pid),
                    QStringLiteral("--name"),
                    QStringLiteral("^%1$").arg(QRegularExpression::escape(title)),
                    QStringLiteral("windowactivate"), QStringLiteral("--sync"),
                    QStringLiteral("windowfocus"), QStringLiteral("--sync")});
    }
    // Goes on typing while the test does other things; stopped with the user.
    bool typeInBackground(const QString &text, int delayMs)
    {
        m_background.setProcessEnvironment(m_env);
        m_background.start(
            QStringLiteral("xdotool"),
            {QStringLiteral("type"), QStringLiteral("--delay"), QString::number(delayMs), text});
        return m_background.waitForStarted(10000);
    }

    // The X server this process started.
    static pid_t serverPid() { return childNamed("Xvfb"); }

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

private:
    bool run(const QStringList &arguments)
    {
        QProcess tool;
        tool.setProcessEnvironment(m_env);
        tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        tool.start(QStringLiteral("xdotool"), arguments);
        return tool.waitForFinished(30000) && tool.exitStatus() == QProcess::NormalExit &&
               tool.exitCode() == 0;
    }

    QProcessEnvironment m_env;
    QProcess m_background;
};
