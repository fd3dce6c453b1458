/*
 * Checks that saving and loading scripts on a real disk either succeeds whole or fails with the
 * right error and leaves the old bytes, names and permission bits alone. Each row works in a fresh
 * temporary folder; rows that depend on permission bits run their operation through inChild(),
 * which hands back a single number for the parent to compare. Most saves go through save(), which
 * feeds a text from memory into ScriptBuffer and DiskFileStore and turns the exception, if one
 * comes, into an Outcome. Later rows cover long names, files changed behind the window's back and
 * leftovers of killed saves.
 */
#include "script/ScriptBuffer.h"
#include "script/ScriptError.h"
#include "storage/DiskFileStore.h"
#include "storage/FileLock.h"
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

// Crosses from child to parent as a decimal number, so the parent compares against
// int(CreateError) and the like.
enum Outcome { Ok = 0, CreateError, WriteError, OpenError, ReadError, WrongMessage, Other };

// Runs one save or load in a child process; as root, as nobody, since
// permission bits stop nothing for root.
int inChild(const std::function<Outcome()> &body)
{
    // Only the returned number reaches the parent: a variable the body changes in the child keeps
    // its old value out here.
    const ChildRun run =
        RunAsUser(NobodyOrCurrentUser(), [&] { return QByteArray::number(int(body())); });
    if (!run.ended || run.dropFailed)
        return Other;
    // A child ended by a signal gives 100 plus its number, such as 111 for signal 11, which no
    // Outcome equals.
    return run.signal ? 100 + run.signal : run.result.toInt();
}

// Sorts what the operation throws by its kind, but checks the message first: the right kind with
// the wrong text is WrongMessage. An unknown kind or another type of exception falls through to
// Other. When nothing is thrown, the expected message plays no part.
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
    DiskFileStore files;
    return outcomeOf([&] { ScriptBuffer(store, files).WriteTextToFile(path); }, expectedMessage);
}

[[nodiscard]] bool setMode(const QString &path, int mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

// The mode is set after the bytes are written, so that a file can end up as 0444 or 0000 and still
// have its content. chmod ignores the umask, so the mode is exactly the one asked for.
[[nodiscard]] bool writeFileWithMode(const QString &path, const QByteArray &bytes, int mode)
{
    return writeTestFile(path, bytes) && setMode(path, mode);
}

int modeOf(const QString &path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// Hidden names are listed too, because a save's temporary file begins with a dot and would
// otherwise be overlooked.
QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

const QByteArray kOld = "old script\r\n";

// How many names the file has before the save. With a second hard link the file must be rewritten
// in place: a new file renamed over one name would leave the other with the old text.
enum class Link { NewFile, OneName, SecondName };

// What the window did with a file before a save to `saved`, and what happened to it since.
enum class Before {
    LoadedUnchanged,
    LoadedChanged,
    LoadedChangedSavedThroughALink,
    LoadedChangedSavedThroughASecondName,
    SavedUnchanged,
    SavedChanged,
    AnotherFile,
    LoadRefusedTooLarge,
    LoadStoppedAtANul,
    LoadFoundNothing,
    LoadFoundNothingMadeSince,
    LoadedNowUnreadable,
};

// A leftover of a killed save beside the file, and what it holds.
enum class Leftover {
    Empty,
    BeginningOfTheNewText,
    WholeNewText,
    OtherText,
    HeldByASave,
    LongerName
};
const QByteArray kNew = "new script\r\n; modified 3/7/97, um 2:05:09 pm";

} // namespace

class TestWriteSafety : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // Assigning the new folder destroys the previous row's, which removes it from the disk;
        // cleanup() has opened up its entries by then.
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
        // The folder itself is writable, so a new file could be renamed over this one despite its
        // 0444. The save has to respect the file's own mode and refuse.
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
                     DiskFileStore files;
                     const Outcome outcome =
                         outcomeOf([&] { ScriptBuffer(store, files).ReplaceTextFromFile(path); },
                                   QStringLiteral("Kann Datei %1 nicht öffnen").arg(path));
                     // The text in memory is checked in the child, where the store lives: a failed
                     // load that had already emptied or replaced "keep" counts as Other.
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
        // With 0555 no temporary file can be made beside the script, and with 0444 the script
        // cannot be opened for writing either, so both ways of saving are closed.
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
        // Here the script itself can be written, but its folder takes no new name, so only a
        // rewrite in place is left.
        QVERIFY(writeFileWithMode(path, kOld, 0666));
        QVERIFY(setMode(folder, 0555));
        QVERIFY(QDir(m_dir->path()).mkdir("state"));
        // The state folder takes no new entry either, so the copy of the old bytes has no place
        // there and the save must stop before it touches the script. That is a write error, not a
        // create error, as the file could be opened.
        QVERIFY(setMode(m_dir->filePath("state"), 0555));
        qputenv("XDG_STATE_HOME", QFile::encodeName(m_dir->filePath("state")));
        const int outcome = inChild([&] {
            return save(path, kNew, QStringLiteral("Kann Datei %1 nicht schreiben").arg(path));
        });
        // Unset before the first comparison, since a failing one returns at once and later tests
        // would inherit the variable.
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
        // Runs without a child: neither failure depends on permission bits, so root meets them
        // too.
        QCOMPARE(save(path, kNew, QStringLiteral("Kann Datei %1 nicht erstellen").arg(path)),
                 CreateError);
        // The missing folder must not have been made on the way, nor a temporary file left behind.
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
        // A file renamed over the link's own name would have put a plain file there and left the
        // target with the old text.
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
        // Kept in a variable so that the umask is put back before a comparison can leave the
        // function.
        const Outcome outcome = save(fresh, kNew);
        ::umask(mask);
        QCOMPARE(outcome, Ok);
        // The ordinary 0666 less the mask 022 is 0644.
        QCOMPARE(modeOf(fresh), 0644);
    }

    // The temporary file's and the copy's names stay within the longest name
    // the file system takes, however long the file's own name is.
    void longNames_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<Link>("link");
        // A temporary name adds two dots and six characters, so a name of 250 bytes would need 258
        // and one of 255 would need 263, both over a limit of 255 bytes.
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
        // The folder's content before the save plus the file's own name. A file that was already
        // there is then listed twice, which removeDuplicates() below settles; a temporary file or
        // copy left by the save shows up as an extra name.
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

    // What a save to the path would replace that the window has not shown: the
    // loaded file changed since, under any of its names, or a file it never
    // showed whole. A file picked that is none of those is replaced as always.
    void whatASaveWouldReplaceUnseen_data()
    {
        QTest::addColumn<Before>("before");
        // An int and not a BeforeSave, because the child's answer comes back as a number.
        QTest::addColumn<int>("expected");
        QTest::newRow("loaded, unchanged") << Before::LoadedUnchanged << int(BeforeSave::Same);
        QTest::newRow("loaded, changed") << Before::LoadedChanged << int(BeforeSave::Changed);
        QTest::newRow("loaded, changed, saved through a link to it")
            << Before::LoadedChangedSavedThroughALink << int(BeforeSave::Changed);
        QTest::newRow("loaded, changed, saved through its second name")
            << Before::LoadedChangedSavedThroughASecondName << int(BeforeSave::Changed);
        QTest::newRow("saved, unchanged") << Before::SavedUnchanged << int(BeforeSave::Same);
        QTest::newRow("saved, changed") << Before::SavedChanged << int(BeforeSave::Changed);
        QTest::newRow("another file") << Before::AnotherFile << int(BeforeSave::Nothing);
        QTest::newRow("the load refused it: too large")
            << Before::LoadRefusedTooLarge << int(BeforeSave::NotSeen);
        QTest::newRow("the load stopped at a NUL")
            << Before::LoadStoppedAtANul << int(BeforeSave::NotSeen);
        QTest::newRow("the load found nothing")
            << Before::LoadFoundNothing << int(BeforeSave::Nothing);
        QTest::newRow("the load found nothing, another program made it since")
            << Before::LoadFoundNothingMadeSince << int(BeforeSave::NotSeen);
        QTest::newRow("loaded, unreadable now")
            << Before::LoadedNowUnreadable << int(BeforeSave::NotSeen);
    }
    void whatASaveWouldReplaceUnseen()
    {
        QFETCH(Before, before);
        QFETCH(int, expected);
        const QString path = m_dir->filePath("f.scr");
        QString saved = path;
        QVERIFY(writeFileWithMode(path, kOld, 0666));
        // Differs from the old text in length as well as content: 21 bytes against 12.
        const QByteArray theirs = "D another program's\r\n";
        // The child's own, so that it can take its reading away.
        const TestUser child = NobodyOrCurrentUser();
        QVERIFY(::chown(QFile::encodeName(path).constData(), child.uid, child.gid) == 0);
        const int answer = inChild([&] {
            bool done = true;
            // Gathers the steps' results, since the parent sees only the number returned. The step
            // is carried out before the call, so a failed one does not keep later ones from
            // running.
            const auto must = [&done](bool step) { done = done && step; };
            // One store serves the load or save and the question at the end, because the answer
            // depends on what this object has read or written before.
            DiskFileStore files;
            // A refused load is no failure here: the rows about a large, a cut off or a missing
            // file ask what the store remembers after it.
            const auto load = [&] {
                try {
                    files.readWholeFile(path, ScriptBuffer::kMaxFileSize);
                } catch (const EScriptError &) {
                }
            };
            switch (before) {
            case Before::LoadedUnchanged:
                load();
                break;
            case Before::LoadedChanged:
                load();
                must(writeTestFile(path, theirs));
                break;
            case Before::LoadedChangedSavedThroughALink:
                load();
                must(writeTestFile(path, theirs));
                // The link is made only after the load, so the store has never met this name and
                // must recognise the file behind it.
                saved = m_dir->filePath("link.scr");
                must(QFile::link(path, saved));
                break;
            case Before::LoadedChangedSavedThroughASecondName:
                load();
                must(writeTestFile(path, theirs));
                saved = m_dir->filePath("second.scr");
                must(::link(QFile::encodeName(path).constData(),
                            QFile::encodeName(saved).constData()) == 0);
                break;
            case Before::SavedUnchanged:
                // No load comes first: a text the window has saved itself counts as seen.
                files.saveWholeFile(path, kNew);
                break;
            case Before::SavedChanged:
                files.saveWholeFile(path, kNew);
                must(writeTestFile(path, theirs));
                break;
            case Before::AnotherFile:
                load();
                // This file holds bytes that were never loaded, yet the answer is Nothing, as the
                // window has had no dealings with it.
                saved = m_dir->filePath("other.scr");
                must(writeTestFile(saved, theirs));
                break;
            case Before::LoadRefusedTooLarge:
                // One byte over the limit that load() passes.
                must(writeTestFile(path, QByteArray(ScriptBuffer::kMaxFileSize + 1, 'x')));
                load();
                break;
            case Before::LoadStoppedAtANul:
                // The length is given because the bytes contain a NUL: without it the array would
                // end after three bytes and hold none.
                must(writeTestFile(path, QByteArray("MZ\x90\0\x03", 5)));
                load();
                break;
            case Before::LoadFoundNothing:
            case Before::LoadFoundNothingMadeSince:
                must(QFile::remove(path));
                load();
                if (before == Before::LoadFoundNothingMadeSince)
                    must(writeTestFile(path, theirs));
                break;
            case Before::LoadedNowUnreadable:
                load();
                // The owner may still write but no longer read, so a save could go through while
                // nobody can tell what it would replace.
                must(::chmod(QFile::encodeName(path).constData(), 0200) == 0);
                break;
            }
            // The BeforeSave value travels as an Outcome only because inChild() takes that type;
            // it is compared as a bare number. A preparation step that failed gives Other instead.
            return done ? Outcome(int(files.beforeSave(saved))) : Other;
        });
        QCOMPARE(answer, expected);
    }

    // What a killed save left beside the file (.NAME.XXXXXX) goes with the next
    // save of that file where it holds nothing the file does not hold now.
    void theNextSaveSweepsWhatAKilledSaveLeft_data()
    {
        QTest::addColumn<Link>("link");
        QTest::addColumn<Leftover>("leftover");
        QTest::addColumn<bool>("swept");
        // Each leftover is tried against all three ways of saving, which makes 18 rows.
        for (const auto &[how, link] : {std::pair{"new file", Link::NewFile},
                                        {"replaced", Link::OneName},
                                        {"rewritten in place", Link::SecondName}}) {
            QTest::addRow("%s, empty", how) << link << Leftover::Empty << true;
            QTest::addRow("%s, the new text's beginning", how)
                << link << Leftover::BeginningOfTheNewText << true;
            QTest::addRow("%s, the whole new text", how) << link << Leftover::WholeNewText << true;
            QTest::addRow("%s, another text stays", how) << link << Leftover::OtherText << false;
            QTest::addRow("%s, one a save at work holds stays", how)
                << link << Leftover::HeldByASave << false;
            QTest::addRow("%s, a longer name stays", how) << link << Leftover::LongerName << false;
        }
    }
    void theNextSaveSweepsWhatAKilledSaveLeft()
    {
        QFETCH(Link, link);
        QFETCH(Leftover, leftover);
        QFETCH(bool, swept);
        const QString path = m_dir->filePath("s.scr");
        if (link != Link::NewFile)
            QVERIFY(writeTestFile(path, kOld));
        if (link == Link::SecondName)
            QVERIFY(::link(QFile::encodeName(path).constData(),
                           QFile::encodeName(m_dir->filePath("second.scr")).constData()) == 0);
        // The pattern has exactly six characters after the last dot. "Ab3xY9z" has seven, so that
        // file may belong to something else and must stay.
        const QString left =
            m_dir->filePath(leftover == Leftover::LongerName ? ".s.scr.Ab3xY9z" : ".s.scr.Ab3xY9");
        // The beginning is "new scr", the first seven bytes. A held leftover and one with a longer
        // name carry the whole new text, so their content would allow sweeping and only the lock
        // or the name keeps them.
        const QByteArray held = leftover == Leftover::Empty                   ? QByteArray()
                                : leftover == Leftover::BeginningOfTheNewText ? kNew.left(7)
                                : leftover == Leftover::OtherText             ? "other text"
                                                                              : kNew;
        QVERIFY(writeTestFile(left, held));
        // Declared outside the block so that it stays open during the save: closing it would give
        // up the lock, and the leftover would be swept.
        FileDescriptor atWork;
        if (leftover == Leftover::HeldByASave) {
            atWork.reset(::open(QFile::encodeName(left).constData(), O_RDWR));
            QCOMPARE(TryLock(atWork.get()), Lock::Taken);
        }
        QCOMPARE(save(path, kNew), Ok);
        QCOMPARE(readFile(path), kNew);
        QCOMPARE(!QFileInfo::exists(left), swept);
        // Staying is not enough: the save must not have written into the leftover either.
        if (!swept)
            QCOMPARE(readFile(left), held);
    }

    // A name cut to fit is cut before a letter, never inside one.
    void fittedNamesEndOnALetter()
    {
        const int folder = ::open(QFile::encodeName(m_dir->path()).constData(),
                                  O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(folder >= 0);
        // 127 letters of two bytes and an "n" make 255 bytes, so anything added forces a cut.
        const QByteArray name = QByteArray("\xC3\xA4").repeated(127) + "n";
        const QByteArray prefix = FittedPrefix(folder, ".", name, ".");
        const QByteArray copy = FittedPrefix(folder, "", name, ".alt-");
        ::close(folder);
        // Of 255 bytes the two dots and the six characters leave 247, which would split a letter,
        // so the cut falls at 246.
        QCOMPARE(prefix.size(), 1 + 246 + 1); // 123 letters, and the six to come
        // Half a letter would be decoded to a replacement character and come back as other bytes,
        // so an unchanged round trip shows that the cut fell between letters.
        QCOMPARE(QString::fromUtf8(prefix).toUtf8(), prefix);
        // The five bytes of ".alt-" and six more leave 244, an even number, so 122 whole letters
        // fit exactly.
        QCOMPARE(copy.size(), 244 + 5);
        QCOMPARE(QString::fromUtf8(copy).toUtf8(), copy);
        // A name with room to spare is not cut; AT_FDCWD stands for the current folder.
        QCOMPARE(FittedPrefix(AT_FDCWD, ".", "short", "."), QByteArray(".short."));
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

QTEST_GUILESS_MAIN(TestWriteSafety)
#include "tst_writesafety.moc"
