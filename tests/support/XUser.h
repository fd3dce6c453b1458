#pragma once

#include "tests/support/XServer.h"

#include <QProcess>
#include <QStringList>

// A user at a private X server's keyboard and mouse, through xdotool's XTest
// events: what the program gets is what a real keyboard would send it.
class XUser
{
public:
    explicit XUser(XServer &server) : m_server(server) {}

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
    // Each character as its own key press; one the keyboard map lacks is mapped to a
    // spare key first, as xdotool does for any text.
    QString type(const QString &text)
    {
        return run({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), text});
    }
    // Key names as xdotool takes them, e.g. "alt+s", "Return".
    QString keys(const QStringList &names)
    {
        return run(
            QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("40")} +
            names);
    }

private:
    XServer &m_server;
};
