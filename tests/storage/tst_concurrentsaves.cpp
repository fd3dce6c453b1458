#include "script/ScriptBuffer.h"
#include "script/ScriptError.h"
#include "storage/DiskFileStore.h"
#include "tests/storage/SaveFaultShim.h"
#include "tests/support/MemoryTextStore.h"
#include "tests/support/RunAsUser.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kPairs = 300;
// How long another editor's save holds the lock: a full script on a slow disk.
constexpr int kOtherSaveMs = 200;

const QByteArray kOld = QByteArray("D old line of the script\r\n").repeated(120);
const QByteArray kLong = QByteArray("L the long text, a page and more\r\n").repeated(600);
const QByteArray kShort = "short\r\n";

enum class Names { One, TwoHardLinks };

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

// A save that waits at the gate until the test opens it, so both start together.
StartedChild startSaver(const QString &path, const QByteArray &text, const int gate[2],
                        SaveFaultPlan plan, const QString &folder)
{
    const int wait = gate[0], open = gate[1];
    return StartAsUser(CurrentUser(), [=] {
        ::close(open); // the gate opens when the test closes its end
        char go;
        while (::read(wait, &go, 1) < 0 && errno == EINTR) {
        }
        ArmSaveFault(QFile::encodeName(folder).constData(), plan);
        try {
            MemoryTextStore store(text);
            DiskFileStore files;
            ScriptBuffer(store, files).WriteTextToFile(path);
            return QByteArray("ok");
        } catch (const EScriptError &e) {
            return QByteArray(e.kind()) + ": " + e.message().toUtf8();
        }
    });
}

} // namespace

Q_DECLARE_METATYPE(Names)

// Two editors saving one file at the same moment: one wins whole, or the
// other waits and then wins whole, or fails and says so; never a mix.
class TestConcurrentSaves : public QObject
{
    Q_OBJECT

private slots:
    void twoSavers_data()
    {
        QTest::addColumn<Names>("names");
        QTest::addColumn<long>("slowWriteUs");
        QTest::newRow("one name") << Names::One << 0L;
        QTest::newRow("one name, slow writes") << Names::One << 3000L;
        QTest::newRow("two hard links") << Names::TwoHardLinks << 0L;
        QTest::newRow("two hard links, slow writes") << Names::TwoHardLinks << 3000L;
    }

    void twoSavers()
    {
        QFETCH(Names, names);
        QFETCH(long, slowWriteUs);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("s.scr");
        const QString other = dir.filePath("other.scr");
        const SaveFaultPlan plan{slowWriteUs ? SlowWrite : FaultNone, slowWriteUs, 0, 1};
        int mixed = 0, failed = 0;
        for (int pair = 0; pair < kPairs; ++pair) {
            QFile::remove(path);
            QFile::remove(other);
            QVERIFY(writeTestFile(path, kOld));
            if (names == Names::TwoHardLinks)
                QCOMPARE(::link(QFile::encodeName(path).constData(),
                                QFile::encodeName(other).constData()),
                         0);
            int gate[2];
            QCOMPARE(::pipe2(gate, O_CLOEXEC), 0);
            // The second saver writes through the other name where there is one.
            const QString secondPath = names == Names::TwoHardLinks ? other : path;
            const StartedChild first = startSaver(path, kLong, gate, plan, dir.path());
            const StartedChild second = startSaver(secondPath, kShort, gate, plan, dir.path());
            ::close(gate[0]);
            ::close(gate[1]); // opens the gate for both
            const ChildRun one = FinishChild(first);
            const ChildRun two = FinishChild(second);
            QVERIFY2(one.ended && two.ended, "a save did not return in time");
            QCOMPARE(one.signal, 0);
            QCOMPARE(two.signal, 0);
            const QString busy = QStringLiteral("EFCreateError: Kann Datei %1 nicht erstellen");
            for (const auto &[run, where] : {std::pair{one, path}, std::pair{two, secondPath}}) {
                if (run.result != "ok") {
                    QCOMPARE(QString::fromUtf8(run.result), busy.arg(where));
                    ++failed;
                }
            }
            const QByteArray now = readFile(path);
            if (now != kLong && now != kShort)
                ++mixed;
            QVERIFY2(now == kLong || now == kShort || (one.result != "ok" && two.result != "ok"),
                     qPrintable(QStringLiteral("pair %1 left neither text (%2 bytes)")
                                    .arg(pair)
                                    .arg(now.size())));
            // What a saver reported done is what one of them wrote.
            if (one.result == "ok" && two.result != "ok")
                QCOMPARE(now, kLong);
            if (two.result == "ok" && one.result != "ok")
                QCOMPARE(now, kShort);
            if (names == Names::TwoHardLinks)
                QCOMPARE(readFile(other), now);
            QCOMPARE(entries(dir.path()).size(), names == Names::TwoHardLinks ? 2 : 1);
        }
        qInfo("%d pairs, %d saves refused while the other saved, %d mixed", kPairs, failed, mixed);
        QCOMPARE(mixed, 0);
    }

    // Another editor's save holds the file's lock for a moment: a save that
    // meets it waits and then saves. A program that is not ours keeps its lock:
    // the save waits a moment, then fails, changing nothing. Either lock is the
    // file's, whichever of its names it was taken through.
    void lockHeldByAnother_data()
    {
        QTest::addColumn<Names>("names");
        QTest::addColumn<bool>("brief"); // another editor's save; else a lock kept
        QTest::newRow("another editor's save, one name") << Names::One << true;
        QTest::newRow("another editor's save, two hard links") << Names::TwoHardLinks << true;
        QTest::newRow("a program keeps its lock, one name") << Names::One << false;
        QTest::newRow("a program keeps its lock, two hard links") << Names::TwoHardLinks << false;
    }
    void lockHeldByAnother()
    {
        QFETCH(Names, names);
        QFETCH(bool, brief);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("s.scr");
        const QString other = dir.filePath("other.scr");
        QVERIFY(writeTestFile(path, kOld));
        if (names == Names::TwoHardLinks)
            QCOMPARE(
                ::link(QFile::encodeName(path).constData(), QFile::encodeName(other).constData()),
                0);
        const QString lockedName = names == Names::TwoHardLinks ? other : path;
        const int held = ::open(QFile::encodeName(lockedName).constData(), O_RDWR | O_CLOEXEC);
        QVERIFY(held >= 0);
        struct flock whole = {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        // Another editor takes ours; other programs a classic record lock.
        QCOMPARE(::fcntl(held, brief ? F_OFD_SETLK : F_SETLK, &whole), 0);
        // When the save opens the file, just before it tries the lock.
        const int opened = ::inotify_init1(IN_CLOEXEC);
        QVERIFY(opened >= 0);
        QVERIFY(::inotify_add_watch(opened, QFile::encodeName(path).constData(), IN_OPEN) >= 0);

        const StartedChild saver = StartAsUser(CurrentUser(), [&] {
            // Forked, not started: the other editor's descriptor, and its lock, stay its own.
            ::close(held);
            try {
                MemoryTextStore store(kLong);
                DiskFileStore files;
                ScriptBuffer(store, files).WriteTextToFile(path);
                return QByteArray("ok");
            } catch (const EScriptError &e) {
                return QByteArray(e.kind()) + ": " + e.message().toUtf8();
            }
        });
        if (brief) {
            pollfd ready{opened, POLLIN, 0};
            const bool met = ::poll(&ready, 1, 20000) == 1;
            // The other save goes on for a moment after this one met its lock.
            QThread::msleep(kOtherSaveMs);
            ::close(held);
            QVERIFY2(met, "the save never opened the file");
        }
        const ChildRun run = FinishChild(saver, 20000);
        if (!brief)
            ::close(held);
        ::close(opened);
        QVERIFY2(run.ended, "the save hung on the lock");
        if (brief) {
            QCOMPARE(QString::fromUtf8(run.result), QStringLiteral("ok"));
            QCOMPARE(readFile(path), kLong);
        } else {
            QCOMPARE(QString::fromUtf8(run.result),
                     QStringLiteral("EFCreateError: Kann Datei %1 nicht erstellen").arg(path));
            QCOMPARE(readFile(path), kOld);
        }
        QCOMPARE(entries(dir.path()).size(), names == Names::TwoHardLinks ? 2 : 1);
    }
};

QTEST_GUILESS_MAIN(TestConcurrentSaves)
#include "tst_concurrentsaves.moc"
