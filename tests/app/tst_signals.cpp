#include "app/Signals.h"
#include "tests/support/RunAsUser.h"

#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <sys/resource.h>

// The process-wide answers to signals, each tried in a child of its own.
class TestSignals : public QObject
{
    Q_OBJECT

private slots:
    // Past a file-size limit a write fails with EFBIG, and the process lives on.
    void fileSizeLimitFailsTheWrite()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray path = QFile::encodeName(dir.filePath("big"));
        const ChildRun run = RunAsUser(CurrentUser(), [&] {
            std::signal(SIGXFSZ, SIG_DFL);
            IgnoreFileSizeSignal();
            const rlimit limit{4, 4};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            const ssize_t put = ::write(fd, "0123456789", 10);
            const ssize_t past = ::write(fd, "0123456789", 10);
            return QByteArray::number(qlonglong(put)) + ' ' + QByteArray::number(qlonglong(past)) +
                   ' ' + (errno == EFBIG ? "EFBIG" : "other");
        });
        QVERIFY(run.ended);
        QCOMPARE(run.signal, 0);
        QCOMPARE(run.result, QByteArray("4 -1 EFBIG"));
    }
};

QTEST_GUILESS_MAIN(TestSignals)
#include "tst_signals.moc"
