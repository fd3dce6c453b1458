#pragma once

#include "tests/support/XServer.h"

#include <QList>
#include <QProcess>
#include <QRect>

// Monitors on a private X server as RandR 1.5 describes them (xrandr --setmonitor):
// one screen cut into several monitors, one of them primary or none.
struct XMonitor
{
    QString name;
    QRect area;
    bool primary = false;
};

// The smallest screen that holds all of them.
inline QSize screenFor(const QList<XMonitor> &monitors)
{
    QRect all;
    for (const XMonitor &monitor : monitors)
        all |= monitor.area;
    return QSize(all.right() + 1, all.bottom() + 1);
}

// Empty once the server lists exactly these monitors. The first takes over the
// server's one output, so that its automatic monitor over the whole screen goes.
inline QString setMonitors(XServer &server, const QList<XMonitor> &monitors)
{
    for (qsizetype i = 0; i < monitors.size(); ++i) {
        const XMonitor &monitor = monitors[i];
        // Millimetres for 96 dots per inch; Xft.dpi sets the density Qt uses.
        const QString geometry = QStringLiteral("%1/%2x%3/%4+%5+%6")
                                     .arg(monitor.area.width())
                                     .arg(monitor.area.width() * 254 / 960)
                                     .arg(monitor.area.height())
                                     .arg(monitor.area.height() * 254 / 960)
                                     .arg(monitor.area.x())
                                     .arg(monitor.area.y());
        QProcess xrandr;
        xrandr.setProcessEnvironment(server.environment());
        xrandr.start(QStringLiteral("xrandr"),
                     {QStringLiteral("--setmonitor"),
                      (monitor.primary ? QStringLiteral("*") : QString()) + monitor.name, geometry,
                      i == 0 ? QStringLiteral("screen") : QStringLiteral("none")});
        if (!xrandr.waitForStarted(10000))
            return QStringLiteral("xrandr does not start (package x11-xserver-utils)");
        if (!xrandr.waitForFinished(10000) || xrandr.exitCode() != 0)
            return QStringLiteral("xrandr --setmonitor failed: ") +
                   QString::fromLocal8Bit(xrandr.readAllStandardError());
    }
    QProcess list;
    list.setProcessEnvironment(server.environment());
    list.start(QStringLiteral("xrandr"), {QStringLiteral("--listmonitors")});
    list.waitForFinished(10000);
    const QByteArray listed = list.readAllStandardOutput();
    if (!listed.startsWith("Monitors: " + QByteArray::number(monitors.size())))
        return QStringLiteral("the server lists other monitors: ") + QString::fromLocal8Bit(listed);
    return {};
}
