#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <sys/prctl.h>

#include <csignal>

// A private D-Bus session with the accessibility bus on it, as a desktop session
// starts them: a session bus of its own and at-spi2-core's bus launcher, so that
// programs and a screen reader's library meet there and nowhere else.
class AccessibilityBus
{
public:
    AccessibilityBus() = default;
    AccessibilityBus(const AccessibilityBus &) = delete;
    AccessibilityBus &operator=(const AccessibilityBus &) = delete;
    ~AccessibilityBus()
    {
        stop(&m_launcher);
        stop(&m_session);
    }

    // Empty once both run; otherwise why not.
    QString start(const QProcessEnvironment &base)
    {
        m_session.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_session.setProcessEnvironment(base);
        m_session.start(QStringLiteral("dbus-daemon"),
                        {QStringLiteral("--session"), QStringLiteral("--nofork"),
                         QStringLiteral("--print-address=1")});
        if (!m_session.waitForStarted(10000))
            return QStringLiteral("dbus-daemon does not start (package dbus-daemon)");
        QElapsedTimer clock;
        clock.start();
        while (!m_session.canReadLine() && clock.elapsed() < 20000) {
            if (!m_session.waitForReadyRead(500) && m_session.state() != QProcess::Running)
                return QStringLiteral("dbus-daemon stopped");
        }
        m_address = QString::fromLatin1(m_session.readLine().trimmed());
        if (m_address.isEmpty())
            return QStringLiteral("dbus-daemon named no address");

        m_launcher.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_launcher.setProcessEnvironment(environment(base));
        m_launcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_launcher.start(QStringLiteral("/usr/libexec/at-spi-bus-launcher"),
                         {QStringLiteral("--launch-immediately")});
        if (!m_launcher.waitForStarted(10000))
            return QStringLiteral("at-spi-bus-launcher does not start (package at-spi2-core)");
        // Up once it owns its name on the session bus.
        clock.restart();
        while (clock.elapsed() < 20000) {
            QProcess query;
            query.setProcessEnvironment(environment(base));
            query.start(QStringLiteral("dbus-send"),
                        {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                         QStringLiteral("--dest=org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                         QStringLiteral("org.a11y.Bus.GetAddress")});
            if (query.waitForFinished(5000) && query.exitCode() == 0)
                return screenReaderRuns(base);
            QThread::msleep(50);
        }
        return QStringLiteral("the accessibility bus never came up");
    }

    // A program's environment on this session.
    QProcessEnvironment environment(QProcessEnvironment base) const
    {
        base.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        base.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
        return base;
    }

private:
    // As a screen reader announces itself when it starts: programs switch their
    // accessibility on when they see it. at-spi2-core 2.62 has only IsEnabled; earlier
    // ones also ScreenReaderEnabled, which Qt 6.4 waits for.
    QString screenReaderRuns(const QProcessEnvironment &base)
    {
        for (const char *property : {"IsEnabled", "ScreenReaderEnabled"}) {
            QProcess set;
            set.setProcessEnvironment(environment(base));
            set.start(QStringLiteral("dbus-send"),
                      {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                       QStringLiteral("--dest=org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                       QStringLiteral("org.freedesktop.DBus.Properties.Set"),
                       QStringLiteral("string:org.a11y.Status"),
                       QStringLiteral("string:") + QLatin1String(property),
                       QStringLiteral("variant:boolean:true")});
            if (!set.waitForFinished(5000))
                return QStringLiteral("cannot announce a screen reader: dbus-send hangs");
            const QString said = QString::fromLocal8Bit(set.readAllStandardError());
            if (set.exitCode() != 0 && !said.contains(QLatin1String("No such property")))
                return QStringLiteral("cannot announce a screen reader: ") + said;
        }
        return {};
    }

    static void stop(QProcess *process)
    {
        if (process->state() == QProcess::NotRunning)
            return;
        process->terminate();
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(5000);
        }
    }

    QProcess m_session;
    QProcess m_launcher;
    QString m_address;
};
