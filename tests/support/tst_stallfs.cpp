/*
 * Makes calls on the mount from a second thread, lets a rule hold them, checks that they wait,
 * releases them, and then compares both the result and what the backing folder holds. Caller
 * provides that second thread, and a Step says what a data row does there, so the test's thread
 * stays free to set rules and watch. Order matters within a test: files are written into the
 * backing folder and descriptors opened before the rule is set, since a rule applies to calls that
 * arrive after it. Two further tests check that a rule leaves another path alone and that
 * destroying the mount object lets a held call return.
 */
#include "tests/support/StallingMount.h"
#include "tests/support/StepProblems.h"
#include "tests/support/TestFiles.h"

#include <QTest>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// The stalling mount itself: each kind of call held on the test's word, from the
// thread that made it, until released; then done as without the hold. The others go
// on meanwhile, and the mount goes with its holder whatever is still held.
namespace {

// One file-system call on a thread of its own, so that the test's own thread never
// waits on the mount. A call the mount never lets go is left to its thread.
class Caller
{
public:
    // The thread's lambda holds its own copies of the state pointer and of the call, and nothing
    // in it refers to this object, so the thread may outlive the Caller. It copies m_state, which
    // therefore has to be declared before m_thread: members are initialised in the order of their
    // declaration.
    explicit Caller(std::function<QByteArray()> call)
        : m_state(std::make_shared<State>()), m_thread([state = m_state, call] {
              // Stored before `started`, so that thread() gives the real id, not 0, as soon as the
              // constructor has returned.
              state->thread = ::gettid();
              state->started = true;
              QByteArray result = call();
              std::lock_guard lock(state->mutex);
              state->result = std::move(result);
              // Set last, after the result is in place: whoever sees `done` and then takes the
              // mutex finds the whole result.
              state->done = true;
          })
    {
        // Waits for the thread to start, not for the call: `started` is set before the call is
        // made, so a held call does not block here.
        while (!m_state->started)
            std::this_thread::yield();
    }
    ~Caller()
    {
        // Joining a thread whose call is still held would hang the test, and destroying a
        // std::thread that is neither joined nor detached ends the program. A detached thread
        // keeps the state alive through its own shared_ptr.
        if (m_state->done)
            m_thread.join();
        else
            m_thread.detach();
    }

    // The kernel's thread id from gettid(), the same kind of number the mount reports for a
    // caller, so the two can be compared.
    pid_t thread() const { return m_state->thread; }
    bool done() const { return m_state->done; }
    // The call's result once it returned within the time; nothing otherwise.
    std::optional<QByteArray> result(int timeoutMs)
    {
        QElapsedTimer clock;
        clock.start();
        // With a timeout of 0 the loop body never runs, and the call is looked at just once.
        while (!m_state->done && clock.elapsed() < timeoutMs)
            QThread::msleep(5);
        // Asks `done` again instead of the clock, so a call that returns right at the limit still
        // counts.
        if (!m_state->done)
            return std::nullopt;
        std::lock_guard lock(m_state->mutex);
        return m_state->result;
    }

private:
    // Owned jointly by the Caller and its thread, and freed when the later of the two lets go. The
    // mutex guards `result`; the other fields are atomic because they are polled without it.
    struct State
    {
        std::atomic<bool> started = false;
        std::atomic<bool> done = false;
        std::atomic<pid_t> thread = 0;
        std::mutex mutex;
        QByteArray result;
    };
    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

// Turns a call's outcome into bytes a row can compare. On failure it reads errno, which is kept
// per thread, so it has to run on the thread that made the call.
QByteArray errorOr(bool ok, const QByteArray &what)
{
    return ok ? what : QByteArray("error ") + std::strerror(errno);
}

QByteArray readAll(int fd)
{
    // One read of at most 64 bytes, ample for the five of "hello". At the end of the file the
    // result is empty, which stays distinct from an "error ..." text.
    char bytes[64];
    const ssize_t got = ::read(fd, bytes, sizeof bytes);
    return got < 0 ? errorOr(false, {}) : QByteArray(bytes, got);
}

// What a row does on the mount: `before` on the test's thread, while nothing is held
// (an open for a read, say), then `call` on a caller's thread under the hold.
struct Step
{
    // Returns the descriptor that `call` gets as `fd`, or -1 when the row needs none.
    std::function<int(const QString &mount)> before;
    std::function<QByteArray(const QString &mount, int fd)> call;
};

QByteArray name(const QString &mount, const char *file)
{
    return QFile::encodeName(mount + u'/' + QLatin1String(file));
}

int openFor(const QString &mount, int flags)
{
    return ::open(name(mount, "a.txt").constData(), flags | O_CLOEXEC);
}

} // namespace

// Lets a Step travel through the QVariant based test table. The macro has to stand at global
// scope, hence after the unnamed namespace.
Q_DECLARE_METATYPE(Step)

class TestStallFs : public QObject
{
    Q_OBJECT

private slots:
    void eachCallIsHeldUntilReleased_data()
    {
        QTest::addColumn<QByteArray>("call");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<Step>("step");
        QTest::addColumn<QByteArray>("result");
        QTest::addColumn<QString>("backingFile"); // what the backing folder holds after it
        QTest::addColumn<QByteArray>("backingBytes");

        const auto none = [](const QString &) { return -1; };
        const auto forReading = [](const QString &m) { return openFor(m, O_RDONLY); };
        const auto forWriting = [](const QString &m) { return openFor(m, O_WRONLY); };
        QTest::newRow("getattr: a stat")
            << QByteArray("getattr") << "/a.txt"
            << Step{none,
                    [](const QString &m, int) {
                        struct stat info;
                        const bool ok = ::stat(name(m, "a.txt").constData(), &info) == 0;
                        return errorOr(ok, QByteArray::number(qlonglong(info.st_size)));
                    }}
            << QByteArray("5") << "a.txt" << QByteArray("hello");
        QTest::newRow("open") << QByteArray("open") << "/a.txt"
                              << Step{none,
                                      [](const QString &m, int) {
                                          const int fd = openFor(m, O_RDONLY);
                                          // Runs once the held open has been released. The release
                                          // drops the rules, so this read is not held.
                                          const QByteArray got =
                                              fd < 0 ? errorOr(false, {}) : readAll(fd);
                                          ::close(fd);
                                          return got;
                                      }}
                              << QByteArray("hello") << "a.txt" << QByteArray("hello");
        QTest::newRow("read") << QByteArray("read") << "/a.txt"
                              << Step{forReading,
                                      [](const QString &, int fd) { return readAll(fd); }}
                              << QByteArray("hello") << "a.txt" << QByteArray("hello");
        QTest::newRow("write") << QByteArray("write") << "/a.txt"
                               << Step{forWriting,
                                       [](const QString &, int fd) {
                                           // The descriptor was opened without O_TRUNC or
                                           // O_APPEND, so the five bytes land at offset 0 and
                                           // replace "hello" exactly.
                                           return errorOr(::write(fd, "HELLO", 5) == 5, "written");
                                       }}
                               << QByteArray("written") << "a.txt" << QByteArray("HELLO");
        QTest::newRow("fsync") << QByteArray("fsync") << "/a.txt"
                               << Step{forWriting,
                                       [](const QString &, int fd) {
                                           return errorOr(::fsync(fd) == 0, "synced");
                                       }}
                               << QByteArray("synced") << "a.txt" << QByteArray("hello");
        // The step closes the descriptor itself, which is why the test body leaves out its own
        // close for this row.
        QTest::newRow("flush: a close")
            << QByteArray("flush") << "/a.txt"
            << Step{forReading,
                    [](const QString &, int fd) { return errorOr(::close(fd) == 0, "closed"); }}
            << QByteArray("closed") << "a.txt" << QByteArray("hello");
        // The pattern fits only the target: "/a.txt" does not match "/b.txt", so a hold here shows
        // that the second name is compared too.
        QTest::newRow("rename, matched by the new name")
            << QByteArray("rename") << "/b.txt"
            << Step{none,
                    [](const QString &m, int) {
                        return errorOr(::rename(name(m, "a.txt").constData(),
                                                name(m, "b.txt").constData()) == 0,
                                       "renamed");
                    }}
            << QByteArray("renamed") << "b.txt" << QByteArray("hello");
        QTest::newRow("create") << QByteArray("create") << "/c.txt"
                                << Step{none,
                                        [](const QString &m, int) {
                                            // O_EXCL makes the open fail if c.txt is already
                                            // there, so success means that this call made the
                                            // file.
                                            const int fd = ::open(
                                                name(m, "c.txt").constData(),
                                                O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                                            const bool ok = fd >= 0 && ::write(fd, "new", 3) == 3;
                                            ::close(fd);
                                            return errorOr(ok, "created");
                                        }}
                                << QByteArray("created") << "c.txt" << QByteArray("new");
        QTest::newRow("unlink") << QByteArray("unlink") << "/a.txt"
                                << Step{none,
                                        [](const QString &m, int) {
                                            return errorOr(::unlink(name(m, "a.txt").constData()) ==
                                                               0,
                                                           "removed");
                                        }}
                                << QByteArray("removed") << "a.txt" << QByteArray("<unreadable>");
        // The pattern "/" is the mount's root folder itself, whose listing is held.
        QTest::newRow("readdir") << QByteArray("readdir") << "/"
                                 << Step{none,
                                         [](const QString &m, int) {
                                             DIR *folder =
                                                 ::opendir(QFile::encodeName(m).constData());
                                             if (!folder)
                                                 return errorOr(false, {});
                                             QByteArrayList names;
                                             while (const dirent *entry = ::readdir(folder))
                                                 if (entry->d_name[0] != '.')
                                                     names.append(entry->d_name);
                                             ::closedir(folder);
                                             // readdir promises no order, so the names are sorted
                                             // before they are compared with "a.txt other".
                                             std::sort(names.begin(), names.end());
                                             return names.join(' ');
                                         }}
                                 << QByteArray("a.txt other") << "a.txt" << QByteArray("hello");
    }
    void eachCallIsHeldUntilReleased()
    {
        QFETCH(QByteArray, call);
        QFETCH(QString, pattern);
        QFETCH(Step, step);
        QFETCH(QByteArray, result);
        QFETCH(QString, backingFile);
        QFETCH(QByteArray, backingBytes);
        StallingMount mount;
        STALLING_MOUNT_OR_CANNOT_RUN_HERE(mount);
        QVERIFY(writeTestFile(mount.inBacking(QStringLiteral("a.txt")), "hello"));
        QVERIFY(QDir().mkdir(mount.inBacking(QStringLiteral("other"))));
        // Known to the kernel before the hold: the way to it needs no new lookup in the
        // folder, which the kernel keeps locked while a call on a name there is held.
        QVERIFY(QFileInfo(mount.onMount(QStringLiteral("other"))).isDir());

        // Before the rule is set, on the test's own thread: if a call made here were held, nobody
        // would be left to release it.
        const int fd = step.before(mount.mountPoint());
        const QString path = mount.mountPoint();
        TRY(mount.block(call, pattern));
        // Has to come before the Caller starts, or the call under test could be among those
        // forgotten.
        mount.forgetCalls();
        Caller caller([step, path, fd] { return step.call(path, fd); });
        const std::optional<FsCall> held = mount.waitForHeld(10000);
        QVERIFY2(held, "the call was never held");
        QCOMPARE(held->call, call);
        QCOMPARE(held->thread, qint64(caller.thread()));
        QVERIFY2(!caller.done(), "the call returned while it was held");
        // Held, not slow: the rest of the file system answers meanwhile.
        Caller other([path] {
            struct stat info;
            const QByteArray elsewhere = QFile::encodeName(path + QStringLiteral("/other/x"));
            // No file x exists in the folder, so ENOENT is the expected reply. It counts as well
            // as success, since either way the file system has answered.
            return errorOr(::stat(elsewhere.constData(), &info) == 0 || errno == ENOENT,
                           "answered");
        });
        QCOMPARE(other.result(10000), std::optional<QByteArray>("answered"));
        QVERIFY(!caller.done());

        TRY(mount.release());
        QCOMPARE(caller.result(10000), std::optional<QByteArray>(result));
        // The flush row has already closed this number, and another thread may have been given it
        // since. Rows without a descriptor carry -1.
        if (call != "flush" && fd >= 0)
            ::close(fd);
        // Read from the backing folder, not through the mount, so it shows what really reached the
        // disk side.
        QCOMPARE(readFile(mount.inBacking(backingFile)), backingBytes);
    }

    // Only the named path is held; the calls before the block were not.
    void onlyTheNamedPathIsHeld()
    {
        StallingMount mount;
        STALLING_MOUNT_OR_CANNOT_RUN_HERE(mount);
        QVERIFY(writeTestFile(mount.inBacking(QStringLiteral("a.txt")), "hello"));
        QVERIFY(writeTestFile(mount.inBacking(QStringLiteral("b.txt")), "other"));
        TRY(mount.block("open", QStringLiteral("/a.txt")));
        const QString path = mount.mountPoint();
        Caller free([path] {
            QFile file(path + QStringLiteral("/b.txt"));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("error");
        });
        QCOMPARE(free.result(10000), std::optional<QByteArray>("other"));
        // No waiting is needed: the open of b.txt has already returned, so a hold on it would have
        // come before this point.
        QVERIFY(!mount.waitForHeld(0));
        const QList<FsCall> calls = mount.calls();
        // Shows that the open did reach the mount from that thread. Without this, the test would
        // also pass if the call had never arrived there.
        QVERIFY(std::any_of(calls.begin(), calls.end(), [&](const FsCall &c) {
            return c.call == "open" && c.path == u"/b.txt" && c.thread == free.thread();
        }));
    }

    // However a test ends, its holder goes: what it held returns, the mount is gone
    // from the test's table, and the machine's table never showed it.
    void theMountGoesWithItsHolder()
    {
        // Held by pointer so that the test can destroy the mount midway, while a call is still
        // waiting.
        auto mount = std::make_unique<StallingMount>();
        STALLING_MOUNT_OR_CANNOT_RUN_HERE(*mount);
        QVERIFY(writeTestFile(mount->inBacking(QStringLiteral("a.txt")), "hello"));
        const QString point = mount->mountPoint();
        QVERIFY(mount->mounted());
        // The parent process's mount table stands for the machine's; the test's own is read
        // further down through /proc/self.
        QFile outside(QStringLiteral("/proc/%1/mounts").arg(::getppid()));
        QVERIFY(outside.open(QIODevice::ReadOnly));
        QVERIFY2(!outside.readAll().contains(QFile::encodeName(point)),
                 "the machine's mount table shows the test's mount");

        // Just reads are held, so the open in the thread below goes through and its readAll is
        // what waits.
        TRY(mount->block("read"));
        Caller caller([point] {
            QFile file(point + QStringLiteral("/a.txt"));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("error");
        });
        QVERIFY(mount->waitForHeld(10000));
        mount.reset();
        // Any returned value will do, the contents or an error: what matters is that the thread is
        // no longer stuck once the holder has gone.
        QVERIFY2(caller.result(10000), "the held call never returned");
        QFile mounts(QStringLiteral("/proc/self/mounts"));
        QVERIFY(mounts.open(QIODevice::ReadOnly));
        QVERIFY2(!mounts.readAll().contains(QFile::encodeName(point)), "still mounted");
    }
};

DORVALE_STALLING_MOUNT_TEST_MAIN(TestStallFs)
#include "tst_stallfs.moc"
