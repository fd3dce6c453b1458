#pragma once

#include "tests/support/CannotRunHere.h"
#include "tests/support/ChildProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/mount.h>
#include <sys/prctl.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <sched.h>
#include <unistd.h>

// A file server that stops answering when the test says so: a folder mounted through
// FUSE (the stallfs program beside this header) that passes every call through to a
// backing folder, reports each call with the thread that made it, and holds the calls
// the test names until it lets them go. The test checks what came out in the backing
// folder, never through the mount, so that it cannot stall itself.
//
// The mount lives in the test process's own mount namespace (EnterPrivateMounts, first
// thing in main), which the programs it starts share: it is gone when the last of them
// ends, however the test ends, and the machine's mount table never shows it.

// Gives the process a mount namespace of its own in which every mount is private, so
// that what it and its children mount never reaches the machine's table. Only before any
// thread starts (the kernel refuses a process whose threads share its folders); so first
// thing in main, before QTest starts its watchdog. Empty when done; else why not.
inline QString &privateMountsProblem()
{
    static QString problem = QStringLiteral("EnterPrivateMounts() was not called");
    return problem;
}

inline QString EnterPrivateMounts()
{
    QString &problem = privateMountsProblem();
    if (::unshare(CLONE_NEWNS) != 0)
        problem = QStringLiteral("no mount namespace of the test's own: ") +
                  QString::fromLocal8Bit(std::strerror(errno)) +
                  (::geteuid() != 0 ? QStringLiteral(" (needs root)") : QString());
    else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        problem = QStringLiteral("the mounts could not be made private: ") +
                  QString::fromLocal8Bit(std::strerror(errno));
    else
        problem.clear();
    return problem;
}

// QTEST_GUILESS_MAIN for a test that mounts: its own mount namespace comes first.
#define DORVALE_STALLING_MOUNT_TEST_MAIN(TestObject)                                               \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        EnterPrivateMounts();                                                                      \
        QCoreApplication app(argc, argv);                                                          \
        TestObject test;                                                                           \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&test, argc, argv);                                                    \
    }

// One call as the server saw it.
struct FsCall
{
    QByteArray call;       // "getattr", "open", "read", "write", "fsync", "rename", ...
    qint64 thread = 0;     // the caller's thread id: its process id for a main thread
    QByteArray threadName; // as the kernel names the thread ("QFileInfoGathe", ...)
    QString path;          // below the mount, "/" first
    QString otherPath;     // a rename's or a link's second name

    // Made on the process's main thread, the one its windows run on.
    bool onMainThreadOf(qint64 pid) const { return thread == pid; }
    QString describe() const
    {
        return QStringLiteral("%1 %2%3 by thread %4 (%5)")
            .arg(QString::fromLatin1(call), path,
                 otherPath.isEmpty() ? QString() : QStringLiteral(" -> ") + otherPath)
            .arg(thread)
            .arg(QString::fromLocal8Bit(threadName));
    }
};

// Ends the row where the mount cannot be had here: without root, no mount namespace
// of the test's own; without FUSE (fuse3, /dev/fuse), no stalling file system. It
// fails unless the run allows that kind of skip (CannotRunHere.h).
#define STALLING_MOUNT_OR_CANNOT_RUN_HERE(mount)                                                   \
    do {                                                                                           \
        if (!privateMountsProblem().isEmpty())                                                     \
            CANNOT_RUN_HERE(::geteuid() != 0 ? "root" : "fuse",                                    \
                            QStringLiteral("a stalling mount needs a mount namespace of the "      \
                                           "test's own: ") +                                       \
                                privateMountsProblem());                                           \
        if (!(mount).problem().isEmpty())                                                          \
            CANNOT_RUN_HERE("fuse", QStringLiteral("no stalling mount: ") + (mount).problem());    \
    } while (false)

class StallingMount
{
public:
    StallingMount()
    {
        if (!privateMountsProblem().isEmpty()) {
            m_problem = privateMountsProblem();
            return;
        }
        if (!m_folder.isValid()) {
            m_problem = QStringLiteral("no temporary folder");
            return;
        }
        m_backing = m_folder.filePath(QStringLiteral("backing"));
        m_mountPoint = m_folder.filePath(QStringLiteral("mount"));
        if (!QDir().mkpath(m_backing) || !QDir().mkpath(m_mountPoint)) {
            m_problem = QStringLiteral("cannot make the folders");
            return;
        }
        m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Ends with the test, even when the test is killed: its mount goes with it.
        m_server.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_server.start(QStringLiteral(DORVALE_STALLFS), {m_backing, m_mountPoint});
        if (!m_server.waitForStarted(10000)) {
            m_problem = QStringLiteral("stallfs does not start");
            return;
        }
        if (!awaitAnswer("ready", 20000))
            m_problem = QStringLiteral("stallfs did not mount (fuse3, /dev/fuse)");
    }

    ~StallingMount()
    {
        // The end of its commands lets every held call go and unmounts.
        m_server.closeWriteChannel();
        if (!m_server.waitForFinished(10000))
            stopChild(m_server);
        if (mounted())
            ::umount2(QFile::encodeName(m_mountPoint).constData(), MNT_DETACH);
    }
    StallingMount(const StallingMount &) = delete;
    StallingMount &operator=(const StallingMount &) = delete;

    // Empty once mounted; otherwise why not.
    QString problem() const { return m_problem; }
    QString mountPoint() const { return m_mountPoint; }
    QString backing() const { return m_backing; }
    // A name as the program under test sees it, and where the test reads it.
    QString onMount(const QString &name) const { return m_mountPoint + u'/' + name; }
    QString inBacking(const QString &name) const { return m_backing + u'/' + name; }

    // In this process's mount table; the machine's never shows it.
    bool mounted() const
    {
        QFile mounts(QStringLiteral("/proc/self/mounts"));
        return mounts.open(QIODevice::ReadOnly) &&
               mounts.readAll().contains(" " + QFile::encodeName(m_mountPoint) + " fuse.stallfs ");
    }

    // From now on every such call whose path ("/name") matches the pattern (fnmatch; a
    // rename by either name) is held until release(). Empty once in force.
    QString block(const QByteArray &call, const QString &pattern = QStringLiteral("*"))
    {
        m_server.write("block " + call + ' ' + QFile::encodeName(pattern) + '\n');
        return awaitAnswer("blocked", 10000) ? QString()
                                             : QStringLiteral("stallfs did not take the block");
    }

    // Every held call goes on, and nothing is held any more.
    QString release()
    {
        m_server.write("release\n");
        return awaitAnswer("released", 10000) ? QString()
                                              : QStringLiteral("stallfs did not release");
    }

    // The first call held since the last look, waited for; nothing if none comes in time.
    std::optional<FsCall> waitForHeld(int timeoutMs)
    {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            readAvailable();
            if (!m_held.isEmpty())
                return m_held.takeFirst();
            const qint64 left = timeoutMs - clock.elapsed();
            if (left <= 0 || m_server.state() != QProcess::Running)
                return std::nullopt;
            m_server.waitForReadyRead(int(std::min<qint64>(left, 100)));
        }
    }

    // Every call seen so far, in order; forgotten with forgetCalls().
    QList<FsCall> calls()
    {
        readAvailable();
        return m_calls;
    }
    void forgetCalls()
    {
        readAvailable();
        m_calls.clear();
        m_held.clear();
    }

private:
    static std::optional<FsCall> parse(const QList<QByteArray> &fields)
    {
        if (fields.size() < 5)
            return std::nullopt;
        FsCall call{fields[1], fields[2].toLongLong(), fields[3], QFile::decodeName(fields[4]),
                    fields.size() > 5 ? QFile::decodeName(fields[5]) : QString()};
        return call;
    }

    // Takes in what the server said; true once a line is this answer.
    bool readAvailable(const QByteArray &answer = {})
    {
        // What the pipe holds already: a call the server reported has been written
        // before its caller got an answer.
        while (m_server.state() == QProcess::Running && m_server.waitForReadyRead(0)) {
        }
        bool answered = false;
        while (m_server.canReadLine()) {
            const QByteArray line = m_server.readLine().chopped(1);
            const QList<QByteArray> fields = line.split('\t');
            if (fields[0] == "call") {
                if (const auto call = parse(fields))
                    m_calls.append(*call);
            } else if (fields[0] == "held") {
                if (const auto call = parse(fields))
                    m_held.append(*call);
            } else if (!answer.isEmpty() && line == answer) {
                answered = true;
            }
        }
        return answered;
    }

    bool awaitAnswer(const QByteArray &answer, int timeoutMs)
    {
        QElapsedTimer clock;
        clock.start();
        while (!readAvailable(answer)) {
            if (clock.elapsed() > timeoutMs || m_server.state() != QProcess::Running)
                return false;
            m_server.waitForReadyRead(100);
        }
        return true;
    }

    QTemporaryDir m_folder;
    QString m_backing;
    QString m_mountPoint;
    QString m_problem;
    QProcess m_server;
    QList<FsCall> m_calls;
    QList<FsCall> m_held;
};
