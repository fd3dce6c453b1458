// A slow or full state folder under the recovery copy: typing into the real
// window never waits for the disk and never shows a box, and the copy comes once
// the disk takes it again. Slow and full through a shim on write() and fsync();
// full also as a real, small tmpfs where the test may mount one.
#include "storage/RecoveryCopy.h"
#include "tests/support/CannotRunHere.h"
#include "tests/support/EditorWindow.h"
#include "tests/support/FixedClock.h"
#include "tests/support/ModalUser.h"
#include "tests/support/PrivateMounts.h"
#include "tests/support/TestFiles.h"
#include "tests/ui/RecoveryDiskShim.h"
#include "ui/RecoveryKeeper.h"
#include "ui/Unit1.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <sys/mount.h>
#include <unistd.h>

namespace {

// Before main, while the process is one thread: the tmpfs stays the test's own.
const QString kPrivateMountsProblem = EnterPrivateMountNamespace();

enum class Disk { SlowShim, FullShim, FullTmpfs };

// The longest the event loop went without running a timer due every 5 ms.
class StallWatch : public QObject
{
public:
    StallWatch()
    {
        m_timer.setInterval(5);
        connect(&m_timer, &QTimer::timeout, this,
                [this] { m_longest = std::max(m_longest, m_clock.restart()); });
        m_clock.start();
        m_timer.start();
    }
    qint64 longestMs() const { return m_longest; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
};

} // namespace

class TestRecoveryFaults : public QObject
{
    Q_OBJECT

private slots:
    void typingNeverWaitsForTheDisk_data()
    {
        QTest::addColumn<Disk>("disk");
        QTest::newRow("slow write and sync (shim)") << Disk::SlowShim;
        QTest::newRow("full (shim)") << Disk::FullShim;
        QTest::newRow("full (a 16 KB tmpfs)") << Disk::FullTmpfs;
    }
    void typingNeverWaitsForTheDisk()
    {
        QFETCH(Disk, disk);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString state = dir.filePath(QStringLiteral("state"));
        const QString folder = state + QStringLiteral("/dorvale");
        QVERIFY(QDir().mkpath(state));
        QString filler;
        if (disk == Disk::FullTmpfs) {
            if (::geteuid() != 0)
                CANNOT_RUN_HERE("root", QStringLiteral("mounting a small tmpfs needs root; the "
                                                       "shim rows cover a full disk without it"));
            if (!kPrivateMountsProblem.isEmpty())
                CANNOT_RUN_HERE("tmpfs",
                                QStringLiteral("mounts a tmpfs, but has ") + kPrivateMountsProblem);
            if (::mount("tmpfs", QFile::encodeName(state).constData(), "tmpfs", 0,
                        "size=16k,mode=0700") != 0)
                CANNOT_RUN_HERE("tmpfs", QStringLiteral("no tmpfs mount here (%1)")
                                             .arg(QString::fromLocal8Bit(std::strerror(errno))));
            QVERIFY(QDir().mkpath(folder));
            filler = folder + QStringLiteral("/filler");
            QFile fill(filler);
            QVERIFY(fill.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
            const QByteArray block(4096, 'f');
            while (fill.write(block) > 0) {
            }
            fill.close();
        } else {
            QVERIFY(QDir().mkpath(folder));
            ArmRecoveryDisk(QFile::encodeName(folder).constData(),
                            disk == Disk::SlowShim ? DiskSlow : DiskFull, RecoveryDiskDelayMs);
        }
        const auto cleanUp = qScopeGuard([&] {
            ArmRecoveryDisk("", DiskHealthy, 0);
            if (disk == Disk::FullTmpfs)
                ::umount2(QFile::encodeName(state).constData(), MNT_DETACH);
        });

        ModalUser user; // no answers: any box is a problem
        const FixedClock clock(QDate(2026, 12, 24), QTime(14, 0, 0));
        auto form = newEditorWindow(clock);
        form->KeepRecoveryCopies(folder);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        form->Memo1->setFocus();

        StallWatch watch;
        QElapsedTimer typing;
        typing.start();
        qint64 slowestKey = 0;
        while (typing.elapsed() < 5000) {
            QElapsedTimer key;
            key.start();
            QTest::keyClick(form->Memo1, Qt::Key_A);
            slowestKey = std::max(slowestKey, key.elapsed());
            QTest::qWait(20);
        }
        QTest::qWait(RecoveryKeeper::kLongestWaitMs + 200);
        // Far below the disk's 2 s: the window never waited for it.
        QVERIFY2(slowestKey < 100, qPrintable(QString::number(slowestKey)));
        QVERIFY2(watch.longestMs() < 250, qPrintable(QString::number(watch.longestMs())));
        QVERIFY2(user.problems().isEmpty(), qPrintable(user.problems()));
        QVERIFY(user.seen().isEmpty());

        // The disk takes it again: the copy comes by itself, whole.
        ArmRecoveryDisk("", DiskHealthy, 0);
        if (!filler.isEmpty())
            QVERIFY(QFile::remove(filler));
        const QString copy = form->recoveryKeeper()->copy().filePath();
        const QByteArray text = form->Memo1->text();
        QTRY_VERIFY_WITH_TIMEOUT(readFile(copy).endsWith(text), 10000);
        QCOMPARE(DecodeRecoveryText(readFile(copy))->text, text);
        form.reset();
    }

    // No thread to write the copy with (the process has used up its threads):
    // typing goes on without a box and without the end of the editor, and the
    // copy comes by itself once a thread starts again.
    void noThreadForTheCopy()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString folder = dir.filePath(QStringLiteral("state/dorvale"));
        ModalUser user; // no answers: any box is a problem
        const FixedClock clock(QDate(2026, 12, 24), QTime(14, 0, 0));
        auto form = newEditorWindow(clock);
        form->KeepRecoveryCopies(folder);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        form->Memo1->setFocus();
        const auto allowed = qScopeGuard([] { RefuseThreadStarts(0); });
        RefuseThreadStarts(1);
        QTest::keyClicks(form->Memo1, QStringLiteral("typed"));
        // The copy's writer was asked for, and had no thread.
        QTRY_VERIFY_WITH_TIMEOUT(RefusedThreadStarts() > 0, 10000);
        // The last write at an end finds none either: it gives up, nothing more.
        form->WriteRecoveryCopyNow();
        QTest::keyClicks(form->Memo1, QStringLiteral(" more"));
        const int refused = RefusedThreadStarts();
        QTRY_VERIFY_WITH_TIMEOUT(RefusedThreadStarts() > refused, 10000);
        RefuseThreadStarts(0);
        const QString copy = form->recoveryKeeper()->copy().filePath();
        const QByteArray text = form->Memo1->text();
        QTRY_VERIFY_WITH_TIMEOUT(readFile(copy).endsWith(text), 10000);
        QCOMPARE(DecodeRecoveryText(readFile(copy))->text, text);
        QVERIFY2(user.problems().isEmpty(), qPrintable(user.problems()));
        QVERIFY(user.seen().isEmpty());
        form.reset();
    }
};

QTEST_MAIN(TestRecoveryFaults)
#include "tst_recoveryfaults.moc"
