#include "script/ScriptBuffer.h"
#include "script/ScriptError.h"
#include "storage/DiskFileStore.h"
#include "storage/UniqueName.h"
#include "tests/support/MemoryTextStore.h"
#include "tests/support/RunAsUser.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum Outcome { Ok = 0, CreateError, WriteError, OpenError, ReadError, WrongMessage, Other };

// Runs one save or load in a child process; as root, as nobody, since
// permission bits stop nothing for root.
int inChild(const std::function<Outcome()> &body)
{
    const ChildRun run =
        RunAsUser(NobodyOrCurrentUser(), [&] { return QByteArray::number(int(body())); });
    if (!run.ended || run.dropFailed)
        return Other;
    return run.signal ? 100 + run.signal : run.result.toInt();
}

Outcome outcomeOf(const std::function<void()> &operation, const QString &expectedMessage)
{
    try {
        operation();
        return Ok;
    } catch (const EScriptError &e) {
        if (e.message() != expectedMessage)
            return WrongMessage;
        const QByteArray kind = e.kind();
        if (kind == "EFCreateError")
            return CreateError;
        if (kind == "EWriteError")
            return WriteError;
        if (kind == "EFOpenError")
            return OpenError;
        if (kind == "EReadError")
            return ReadError;
    } catch (...) {
    }
    return Other;
}

Outcome save(const QString &path, const QByteArray &text, const QString &expectedMessage = {})
{
    MemoryTextStore store(text);
    return outcomeOf([&] { ScriptBuffer(store, DiskFileStore()).WriteTextToFile(path); },
                     expectedMessage);
}

[[nodiscard]] bool setMode(const QString &path, int mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

[[nodiscard]] bool writeFileWithMode(const QString &path, const QByteArray &bytes, int mode)
{
    return writeTestFile(path, bytes) && setMode(path, mode);
}

int modeOf(const QString &path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

const QByteArray kOld = "old script\r\n";

enum class Link { NewFile, OneName, SecondName };
const QByteArray kNew = "new script\r\n; modified 3/7/97, um 2:05:09 pm";

} // namespace

class TestWriteSafety : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        QVERIFY(setMode(m_dir->path(), 0777)); // the unprivileged child works in here too
    }
    void cleanup()
    {
        // Leave every folder removable again.
        for (const QString &name : entries(m_dir->path()))
            ::chmod(QFile::encodeName(m_dir->filePath(name)).constData(), 0777);
    }

    void readOnlyTargetStaysAsItWas()
    {
        const QString path = m_dir->filePath("ro.scr");
        QVERIFY(writeFileWithMode(path, kOld, 0444));
        QCOMPARE(inChild([&] {
                     return save(path, kNew,
                                 QStringLiteral("Kann Datei %1 nicht erstellen").arg(path));
                 }),
                 int(CreateError));
        QCOMPARE(readFile(path), kOld);
        QCOMPARE(entries(m_dir->path()), QStringList{"ro.scr"});
    }

    void unreadableSourceIsNotLoaded()
    {
        const QString path = m_dir->filePath("secret.scr");
        QVERIFY(writeFileWithMode(path, kOld, 0000));
        QCOMPARE(inChild([&] {
                     MemoryTextStore store("keep");
                     const Outcome outcome = outcomeOf(
                         [&] { ScriptBuffer(store, DiskFileStore()).ReplaceTextFromFile(path); },
                         QStringLiteral("Kann Datei %1 nicht öffnen").arg(path));
                     return store.text() == "keep" ? outcome : Other;
                 }),
                 int(OpenError));
    }

    void lockedFolderAndReadOnlyFile()
    {
        QVERIFY(QDir(m_dir->path()).mkdir("locked"));
        const QString folder = m_dir->filePath("locked");
        const QString path = folder + "/s.scr";
        QVERIFY(writeFileWithMode(path, kOld, 0444));
        QVERIFY(setMode(folder, 0555));
        QCOMPARE(inChild([&] {
                     return save(path, kNew,
                                 QStringLiteral("Kann Datei %1 nicht erstellen").arg(path));
                 }),
                 int(CreateError));
        QCOMPARE(readFile(path), kOld);
    }

    // In place, nothing changes before the old bytes are safe somewhere.
    void noRoomForTheOldBytesKeepsTheFile()
    {
        QVERIFY(QDir(m_dir->path()).mkdir("locked"));
        const QString folder = m_dir->filePath("locked");
        const QString path = folder + "/s.scr";
        QVERIFY(writeFileWithMode(path, kOld, 0666));
        QVERIFY(setMode(folder, 0555));
        QVERIFY(QDir(m_dir->path()).mkdir("state"));
        QVERIFY(setMode(m_dir->filePath("state"), 0555));
        qputenv("XDG_STATE_HOME", QFile::encodeName(m_dir->filePath("state")));
        const int outcome = inChild([&] {
            return save(path, kNew, QStringLiteral("Kann Datei %1 nicht schreiben").arg(path));
        });
        qunsetenv("XDG_STATE_HOME");
        QCOMPARE(outcome, int(WriteError));
        QCOMPARE(readFile(path), kOld);
        QCOMPARE(entries(folder), QStringList{"s.scr"});
        QVERIFY(entries(m_dir->filePath("state")).isEmpty());
    }

    void creationFailures_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("missing folder") << QStringLiteral("nowhere/s.scr");
        QTest::newRow("path is a folder") << QStringLiteral("folder");
    }
    void creationFailures()
    {
        QFETCH(QString, name);
        QVERIFY(QDir(m_dir->path()).mkdir("folder"));
        const QString path = m_dir->filePath(name);
        QCOMPARE(save(path, kNew, QStringLiteral("Kann Datei %1 nicht erstellen").arg(path)),
                 CreateError);
        QCOMPARE(entries(m_dir->path()), QStringList{"folder"});
        QVERIFY(entries(m_dir->filePath("folder")).isEmpty());
    }

    void symbolicLinkIsWrittenThrough()
    {
        const QString target = m_dir->filePath("real.scr");
        const QString link = m_dir->filePath("link.scr");
        QVERIFY(writeTestFile(target, kOld));
        QVERIFY(QFile::link(target, link));
        QCOMPARE(save(link, kNew), Ok);
        QCOMPARE(readFile(target), kNew);
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(QFileInfo(link).symLinkTarget(), target);
    }

    void permissionBitsAreKept()
    {
        const QString path = m_dir->filePath("p.scr");
        QVERIFY(writeFileWithMode(path, kOld, 0640));
        QCOMPARE(save(path, kNew), Ok);
        QCOMPARE(modeOf(path), 0640);

        // A new file gets the ordinary mode the umask allows, not a private one.
        const mode_t mask = ::umask(022);
        const QString fresh = m_dir->filePath("fresh.scr");
        const Outcome outcome = save(fresh, kNew);
        ::umask(mask);
        QCOMPARE(outcome, Ok);
        QCOMPARE(modeOf(fresh), 0644);
    }

    // The temporary file's and the copy's names stay within the longest name
    // the file system takes, however long the file's own name is.
    void longNames_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<Link>("link");
        for (const int length : {250, 255}) {
            QTest::addRow("%d bytes, new file", length) << length << Link::NewFile;
            QTest::addRow("%d bytes, one name", length) << length << Link::OneName;
            QTest::addRow("%d bytes, second hard link", length) << length << Link::SecondName;
            QTest::addRow("%d bytes of two-byte letters, second hard link", length)
                << -length << Link::SecondName;
        }
    }
    void longNames()
    {
        QFETCH(int, length);
        QFETCH(Link, link);
        // A negative length: the name in "ä" (two bytes each), cut inside a letter.
        const QByteArray name = length > 0 ? QByteArray(length, 'n')
                                           : QByteArray("\xC3\xA4").repeated(-length / 2) + "n";
        const QString path = m_dir->filePath(QFile::decodeName(name));
        const QString other = m_dir->filePath("other.scr");
        if (link != Link::NewFile)
            QVERIFY(writeTestFile(path, kOld));
        if (link == Link::SecondName)
            QCOMPARE(
                ::link(QFile::encodeName(path).constData(), QFile::encodeName(other).constData()),
                0);
        const QStringList expected = entries(m_dir->path()) + QStringList{QFile::decodeName(name)};
        QCOMPARE(save(path, kNew), Ok);
        QCOMPARE(readFile(path), kNew);
        if (link == Link::SecondName)
            QCOMPARE(readFile(other), kNew);
        QStringList left = entries(m_dir->path());
        QStringList want = expected;
        want.removeDuplicates();
        left.sort();
        want.sort();
        QCOMPARE(left, want);
    }

    // A name cut to fit is cut before a letter, never inside one.
    void fittedNamesEndOnALetter()
    {
        const int folder = ::open(QFile::encodeName(m_dir->path()).constData(),
                                  O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(folder >= 0);
        const QByteArray name = QByteArray("\xC3\xA4").repeated(127) + "n";
        const QByteArray prefix = FittedPrefix(folder, ".", name, ".");
        const QByteArray copy = FittedPrefix(folder, "", name, ".alt-");
        ::close(folder);
        QCOMPARE(prefix.size(), 1 + 246 + 1); // 123 letters, and the six to come
        QCOMPARE(QString::fromUtf8(prefix).toUtf8(), prefix);
        QCOMPARE(copy.size(), 244 + 5);
        QCOMPARE(QString::fromUtf8(copy).toUtf8(), copy);
        QCOMPARE(FittedPrefix(AT_FDCWD, ".", "short", "."), QByteArray(".short."));
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

QTEST_GUILESS_MAIN(TestWriteSafety)
#include "tst_writesafety.moc"
