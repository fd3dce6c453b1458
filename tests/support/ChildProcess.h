#pragma once

#include <QProcess>
#include <QProcessEnvironment>

// The environment a test's child starts with: the test's own, without anything
// that names a display, a session or a Qt setting, so that the child sees only
// what the test gives it.
inline QProcessEnvironment cleanEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &name : env.keys()) {
        if (name.startsWith(QLatin1String("QT_")))
            env.remove(name);
    }
    for (const char *name :
         {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "XDG_SESSION_TYPE", "SESSION_MANAGER"})
        env.remove(QString::fromLatin1(name));
#ifdef __SANITIZE_ADDRESS__
    // A child's error output is often checked to be empty.
    env.insert(QStringLiteral("LSAN_OPTIONS"),
               env.value(QStringLiteral("LSAN_OPTIONS")) + QStringLiteral(":print_suppressions=0"));
#endif
    return env;
}

// For a child that runs on Wayland: its leaks read with whole stacks. The Wayland
// client library keeps no frame pointers, and only beyond it do tools/lsan.supp's
// entries for what Qt's Wayland plugin keeps tell that from a leak of ours.
inline void unwindThroughWayland(QProcessEnvironment &env)
{
#ifdef __SANITIZE_ADDRESS__
    env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) +
                                                   QStringLiteral(":fast_unwind_on_malloc=0"));
#else
    Q_UNUSED(env);
#endif
}

// Ends a child that is still running: asked first, then killed.
inline void stopChild(QProcess &child, int patienceMs = 5000)
{
    if (child.state() == QProcess::NotRunning)
        return;
    child.terminate();
    if (!child.waitForFinished(patienceMs)) {
        child.kill();
        child.waitForFinished(patienceMs);
    }
}
