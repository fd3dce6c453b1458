#include "storage/RecoveryCopy.h"
#include "tests/support/CannotRunHere.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray everyByte()
{
    QByteArray bytes;
    for (int b = 0; b < 256; ++b)
        bytes.append(char(b));
    return bytes;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

int modeOf(const QString &path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

QStringList copiesIn(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("*.copy")}, QDir::Files);
}

} // namespace

Q_DECLARE_METATYPE(RecoveryText)

class TestRecoveryCopy : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_folder = m_dir->filePath(QStringLiteral("state/dorvale"));
    }

    void encodesEveryByteAndPath_data()
    {
        QTest::addColumn<RecoveryText>("copy");
        QTest::newRow("every byte, a plain path")
            << RecoveryText{QStringLiteral("/home/u/a.scr"), 1798120498949, everyByte()};
        QTest::newRow("a new script, empty text") << RecoveryText{{}, 0, {}};
        QTest::newRow("a path with line breaks, spaces, percent and umlauts") << RecoveryText{
            QStringLiteral("/tmp/a b\n%41\r/ä ß.scr"), -5, QByteArray("line\r\nlength 3\n\n")};
    }
    void encodesEveryByteAndPath()
    {
        QFETCH(RecoveryText, copy);
        const QByteArray bytes = EncodeRecoveryText(copy);
        QVERIFY(bytes.endsWith(copy.text));
        const auto back = DecodeRecoveryText(bytes);
        QVERIFY(back);
        QCOMPARE(back->path, copy.path);
        QCOMPARE(back->changedMs, copy.changedMs);
        QCOMPARE(back->text, copy.text);
    }

    void refusesWhatIsNoWholeCopy_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray whole = EncodeRecoveryText({QStringLiteral("/a.scr"), 7, "abc"});
        QTest::newRow("one byte short") << whole.chopped(1);
        QTest::newRow("one byte more") << whole + 'x';
        QTest::newRow("another file") << QByteArray("; a script\r\n");
        QTest::newRow("no empty line") << QByteArray(whole).replace("\n\n", "\n");
        QTest::newRow("a time that is no number")
            << QByteArray(whole).replace("changed 7", "changed x");
        QTest::newRow("empty") << QByteArray();
    }
    void refusesWhatIsNoWholeCopy()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY(!DecodeRecoveryText(bytes));
    }

    void folderComesFromTheEnvironment_data()
    {
        QTest::addColumn<QByteArray>("stateHome");
        QTest::addColumn<QByteArray>("home");
        QTest::addColumn<QString>("folder");
        QTest::newRow("XDG_STATE_HOME")
            << QByteArray("/x/state") << QByteArray("/h") << QStringLiteral("/x/state/dorvale");
        QTest::newRow("a relative XDG_STATE_HOME is ignored")
            << QByteArray("rel") << QByteArray("/h") << QStringLiteral("/h/.local/state/dorvale");
        QTest::newRow("HOME") << QByteArray() << QByteArray("/h/")
                              << QStringLiteral("/h/.local/state/dorvale");
    }
    void folderComesFromTheEnvironment()
    {
        QFETCH(QByteArray, stateHome);
        QFETCH(QByteArray, home);
        QFETCH(QString, folder);
        const QByteArray oldState = qgetenv("XDG_STATE_HOME");
        const QByteArray oldHome = qgetenv("HOME");
        qputenv("XDG_STATE_HOME", stateHome);
        qputenv("HOME", home);
        const QString found = RecoveryFolder();
        qputenv("XDG_STATE_HOME", oldState);
        qputenv("HOME", oldHome);
        QCOMPARE(found, folder);
    }

    void folderWithoutHomeIsThePasswordDatabases()
    {
        const QByteArray oldState = qgetenv("XDG_STATE_HOME");
        const QByteArray oldHome = qgetenv("HOME");
        qunsetenv("XDG_STATE_HOME");
        qunsetenv("HOME");
        const QString found = RecoveryFolder();
        qputenv("XDG_STATE_HOME", oldState);
        qputenv("HOME", oldHome);
        QVERIFY2(found.endsWith(QStringLiteral("/.local/state/dorvale")) && found.startsWith(u'/'),
                 qPrintable(found));
    }

    void writesPrivatelyAndDurably()
    {
        const RecoveryText content{QStringLiteral("/a.scr"), 42, everyByte()};
        RecoveryCopy copy(m_folder);
        copy.write(content);
        QVERIFY(copy.waitUntilIdle(10000));
        QCOMPARE(readAll(copy.filePath()), EncodeRecoveryText(content));
        QCOMPARE(modeOf(m_folder), 0700);
        QCOMPARE(modeOf(copy.filePath()), 0600);
        // Nothing half-written stays beside it.
        QCOMPARE(QDir(m_folder).entryList(QDir::Files).size(), 2);
        copy.remove();
        QVERIFY(copy.waitUntilIdle(10000));
        QCOMPARE(copiesIn(m_folder), QStringList());
    }

    void aWiderFolderIsNarrowed()
    {
        QVERIFY(QDir().mkpath(m_folder));
        QVERIFY(::chmod(QFile::encodeName(m_folder).constData(), 0755) == 0);
        RecoveryCopy copy(m_folder);
        QVERIFY(copy.writeNow({{}, 1, "x"}));
        QCOMPARE(modeOf(m_folder), 0700);
    }

    void anotherUsersFolderIsNotWrittenInto()
    {
        QVERIFY(QDir().mkpath(m_folder));
        if (::geteuid() != 0)
            CANNOT_RUN_HERE("root", QStringLiteral("giving the folder to another user needs root"));
        QCOMPARE(::chown(QFile::encodeName(m_folder).constData(), 65534, 65534), 0);
        RecoveryCopy copy(m_folder);
        QVERIFY(!copy.writeNow({{}, 1, "not for another user's folder"}));
        QCOMPARE(QDir(m_folder).entryList(QDir::Files), QStringList());
    }

    void aFolderThatIsALinkIsNotFollowed()
    {
        const QString elsewhere = m_dir->filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(elsewhere));
        QVERIFY(QDir().mkpath(QFileInfo(m_folder).path()));
        QVERIFY(QFile::link(elsewhere, m_folder));
        RecoveryCopy copy(m_folder);
        QVERIFY(!copy.writeNow({{}, 1, "not through a link"}));
        QCOMPARE(QDir(elsewhere).entryList(QDir::Files), QStringList());
        QCOMPARE(FindLeftRecoveryCopies(m_folder).size(), size_t(0));
    }

    void aRunningEditorsCopyIsNeverOffered()
    {
        auto running = std::make_unique<RecoveryCopy>(m_folder);
        QVERIFY(running->writeNow({QStringLiteral("/run.scr"), 5, "running"}));
        {
            RecoveryCopy ended(m_folder);
            QVERIFY(ended.writeNow({QStringLiteral("/ended.scr"), 9, "ended"}));
        }
        std::vector<LeftRecoveryCopy> left = FindLeftRecoveryCopies(m_folder);
        QCOMPARE(left.size(), size_t(1));
        QCOMPARE(left[0].content().text, QByteArray("ended"));
        // While one editor offers it, a second editor starting does not.
        QCOMPARE(FindLeftRecoveryCopies(m_folder).size(), size_t(0));
        left.clear();
        running.reset();
        left = FindLeftRecoveryCopies(m_folder);
        QCOMPARE(left.size(), size_t(2));
        QCOMPARE(left[0].content().text, QByteArray("ended")); // newest first
        QCOMPARE(left[1].content().text, QByteArray("running"));
        left[0].discard();
        left.clear();
        QCOMPARE(copiesIn(m_folder).size(), 1);
        QCOMPARE(FindLeftRecoveryCopies(m_folder)[0].content().path, QStringLiteral("/run.scr"));
    }

    void anAdoptedCopyIsTheEditorsOwn()
    {
        {
            RecoveryCopy ended(m_folder);
            QVERIFY(ended.writeNow({QStringLiteral("/e.scr"), 9, "ended"}));
        }
        RecoveryCopy taking(m_folder);
        QVERIFY(taking.writeNow({{}, 1, "typed before"}));
        std::vector<LeftRecoveryCopy> left = FindLeftRecoveryCopies(m_folder, taking.id());
        QCOMPARE(left.size(), size_t(1));
        const QString path = left[0].filePath();
        taking.adopt(std::move(left[0]));
        left.clear();
        QCOMPARE(taking.filePath(), path);
        QCOMPARE(copiesIn(m_folder).size(), 1);
        QCOMPARE(FindLeftRecoveryCopies(m_folder).size(), size_t(0));
        QVERIFY(taking.writeNow({QStringLiteral("/e.scr"), 10, "ended, and more"}));
        QCOMPARE(DecodeRecoveryText(readAll(path))->text, QByteArray("ended, and more"));
    }

    void aDamagedCopyStaysAndIsNotOffered()
    {
        QVERIFY(QDir().mkpath(m_folder));
        const QString damaged = m_folder + QStringLiteral("/0123456789abcdef.copy");
        QFile file(damaged);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(EncodeRecoveryText({{}, 1, "abc"}).chopped(1));
        file.close();
        QCOMPARE(FindLeftRecoveryCopies(m_folder).size(), size_t(0));
        QVERIFY(QFile::exists(damaged));
    }

    void aCopyThatCannotBeWrittenIsTriedAgain()
    {
        // A plain file where the folder should be: no write can succeed until it goes.
        QVERIFY(QDir().mkpath(QFileInfo(m_folder).path()));
        QFile blocker(m_folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        RecoveryCopy copy(m_folder);
        QElapsedTimer clock;
        clock.start();
        copy.write({{}, 1, "kept for later"});
        QVERIFY(clock.elapsed() < 100);
        QVERIFY(copy.waitUntilIdle(10000));
        QVERIFY(!QFile::exists(copy.filePath()));
        QVERIFY(blocker.remove());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(copy.filePath()), 5000);
        QCOMPARE(DecodeRecoveryText(readAll(copy.filePath()))->text, QByteArray("kept for later"));
    }

    void aNewerTextTakesThePlaceOfOneWaiting()
    {
        RecoveryCopy copy(m_folder);
        for (int i = 0; i < 200; ++i)
            copy.write({{}, i, QByteArray::number(i)});
        QVERIFY(copy.waitUntilIdle(10000));
        QCOMPARE(DecodeRecoveryText(readAll(copy.filePath()))->text, QByteArray("199"));
    }

    void theLastWriteOvertakesTheWorker()
    {
        RecoveryCopy copy(m_folder);
        copy.write({{}, 1, "older"});
        QVERIFY(copy.writeNow({{}, 2, "newest"}));
        QVERIFY(copy.waitUntilIdle(10000));
        QCOMPARE(DecodeRecoveryText(readAll(copy.filePath()))->text, QByteArray("newest"));
    }

    void anEndedEditorLeavesItsCopyAndNoLock()
    {
        QString path;
        {
            RecoveryCopy copy(m_folder);
            copy.write({{}, 1, "waiting at the end"});
            path = copy.filePath();
        }
        QCOMPARE(DecodeRecoveryText(readAll(path))->text, QByteArray("waiting at the end"));
        QCOMPARE(QDir(m_folder).entryList({QStringLiteral("*.lock")}, QDir::Files), QStringList());
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_folder;
};

QTEST_GUILESS_MAIN(TestRecoveryCopy)
#include "tst_recoverycopy.moc"
