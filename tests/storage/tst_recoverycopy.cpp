/*
 * Runs recovery copies through their whole life on real folders: a text is encoded and decoded,
 * written and removed by a RecoveryCopy, then looked for as the next start would, with
 * FindLeftRecoveryCopies and TakeLeftRecoveryCopy. init() gives each row a fresh temporary folder,
 * and the path under test in it is left for the test or the RecoveryCopy to make. The helpers at
 * the top read that folder directly, so results are judged by what lies on disk. Tests of the
 * order of system calls read a journal kept by a shim, which has to be watching before the step
 * runs. Tests of locks and of the limit on open files fork children, held at a pipe where they
 * must start together.
 */
#include "storage/ChangeCheck.h"
#include "storage/FileLock.h"
#include "storage/RecoveryCopy.h"
#include "tests/storage/RecoveryCallShim.h"
#include "tests/support/CannotRunHere.h"
#include "tests/support/RunAsUser.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The text holds NUL, CR, LF and bytes above 127, so a format that stops at a zero byte or
// translates line ends cannot pass.
QByteArray everyByte()
{
    QByteArray bytes;
    // The counter is an int, as an 8-bit one could not reach 256 and the loop would not end.
    for (int b = 0; b < 256; ++b)
        bytes.append(char(b));
    return bytes;
}

// A file that cannot be opened reads as "<missing>", which differs from an empty file and is no
// valid copy, so keptBy() passes over it.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// QFile::write() may leave the bytes in its buffer, so the flush belongs to the result: a full
// disk would show there first. Old content is cut off by opening with WriteOnly. Nothing is
// synced.
[[nodiscard]] bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

// stat() follows links, so for a link this is the mode of the folder it leads to. The mask keeps
// the permission bits and drops the file type; -1 means there is nothing at the path.
int modeOf(const QString &path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// System brings in FIFOs and broken links, which Files alone leaves out. Subfolders such as
// "damaged" are not listed, so the counts in the tests cover just what lies directly in the
// folder.
QStringList namesIn(const QString &folder, const QString &pattern = QStringLiteral("*"))
{
    return QDir(folder).entryList({pattern}, QDir::Files | QDir::System | QDir::Hidden);
}

// The copies of one editor, as a start would read them back: the whole one
// that its writer wrote last.
std::optional<RecoveryText> keptBy(const QString &folder, const QString &id)
{
    // Works on the files alone and takes no lock, so it can also look at the copies of a
    // RecoveryCopy that is still alive.
    std::optional<RecoveryText> newest;
    quint64 newestSerial = 0;
    for (const char *suffix : {".fresh", ".copy"}) {
        quint64 serial = 0;
        const auto copy = DecodeRecoveryText(readAll(folder + u'/' + id + suffix), &serial);
        // The first whole copy is taken whatever its serial, the second only with a higher one.
        // With serial 8 in .fresh and 7 in .copy the fresh text stays; if .fresh does not decode,
        // .copy is taken although its serial is lower.
        if (copy && (!newest || serial > newestSerial)) {
            newest = copy;
            newestSerial = serial;
        }
    }
    return newest;
}

// The search takes a list of folders as encoded bytes; most tests have just one to search.
QList<QByteArray> only(const QString &folder)
{
    return {QFile::encodeName(folder)};
}

// What a start finds in the folder, by text.
QList<QByteArray> foundTexts(const QString &folder, RecoveryNotes *notes = nullptr)
{
    // Both calls get the same notes, so damage noticed by the scan and damage noticed while taking
    // a copy end up together.
    QList<QByteArray> texts;
    for (const LeftCopyFound &found : FindLeftRecoveryCopies(only(folder), {}, notes)) {
        // The taken copy lives for one turn of the loop. It is let go without discard(), so its
        // file stays and a second search finds it again.
        if (const auto taken = TakeLeftRecoveryCopy(found, notes))
            texts.append(taken->content().text);
    }
    return texts;
}

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System).size());
}

// The recovery copy's calls on the folder's names since the watch began.
QList<QByteArray> recoveryCalls()
{
    // The first call, with no buffer, asks for the length and the second fills the buffer. The
    // extra byte is room for a closing NUL, which chop() removes again.
    QByteArray journal(qsizetype(RecoveryCalls(nullptr, 0)) + 1, '\0');
    RecoveryCalls(journal.data(), journal.size());
    journal.chop(1);
    QList<QByteArray> calls = journal.split('\n');
    // Splitting an empty journal, or one that ends in a line break, gives an empty entry that is
    // no call.
    calls.removeAll(QByteArray());
    return calls;
}

// Where the first call that matches comes, from `from` on; -1 for none.
qsizetype indexOf(const QList<QByteArray> &calls, const QByteArray &prefix, qsizetype from = 0)
{
    // The search includes `from` itself. Callers pass the place of a call of another kind and then
    // demand a greater result, which means "after it"; they check for -1 first, as a negative
    // start would be out of range.
    for (qsizetype i = from; i < calls.size(); ++i) {
        if (calls[i].startsWith(prefix))
            return i;
    }
    return -1;
}

// Write and Removal go through the worker and are waited for; LastWrite and LastRemoval use
// writeNow() and removeNow(), which report success themselves. Discard acts on a copy whose editor
// has ended.
enum class Step { Write, LastWrite, Removal, LastRemoval, Discard };

// The kinds up to Huge spoil the content of a regular file. Link and Fifo put something else under
// a copy's name, and must be told by the file's type.
enum class Damage { Truncated, Empty, Garbage, WrongHeader, TextChanged, Huge, Link, Fifo };
// What stands where the recovery folder is wanted. NoHome puts nothing on disk: the wanted path is
// empty.
enum class Place { LinkToShared, LinkToPrivate, OpenToAll, NotWritable, OtherOwner, NoHome, AFile };

} // namespace

// Test data columns carry these types through QMetaType. The macro specializes a Qt template, so
// it stands at global scope, outside the unnamed namespace that holds some of the types.
Q_DECLARE_METATYPE(RecoveryText)
Q_DECLARE_METATYPE(Damage)
Q_DECLARE_METATYPE(Step)
Q_DECLARE_METATYPE(Place)
Q_DECLARE_METATYPE(FolderTrouble)

class TestRecoveryCopy : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and again before each data row, so no row sees
    // files of another. Assigning the new QTemporaryDir deletes the previous one with its content.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        // Neither "state" nor "dorvale" exists yet. A test that puts files there before any
        // RecoveryCopy has to make the folder, and those that want it accepted as it stands set
        // mode 0700 themselves.
        m_folder = m_dir->filePath(QStringLiteral("state/dorvale"));
        // Read before it is unset below; cleanup() puts this value back.
        m_runtime = qgetenv("XDG_RUNTIME_DIR");
        // No spare folder unless a test makes one.
        qunsetenv("XDG_RUNTIME_DIR");
    }
    // Runs after each row, also when a check failed and returned early, so a spare folder set by
    // one test does not reach the next.
    void cleanup() { qputenv("XDG_RUNTIME_DIR", m_runtime); }

    // The rows aim at what could break a format with header lines before raw text: empty fields,
    // bytes with a meaning of their own, and a base that is known in part.
    void encodesEveryByteAndPath_data()
    {
        QTest::addColumn<RecoveryText>("copy");
        QTest::newRow("every byte, a plain path")
            << RecoveryText{QStringLiteral("/home/u/a.scr"), 1798120498949, everyByte()};
        QTest::newRow("a new script, empty text") << RecoveryText{{}, 0, {}};
        // A raw line break in the path would end its header line early, and a raw "%41" would come
        // back as "A" if it were not escaped itself. The text contains "length 3" and an empty
        // line, so a decoder that looked for the header's end from the back would cut it wrongly.
        // The time is negative.
        QTest::newRow("a path with line breaks, spaces, percent and umlauts") << RecoveryText{
            QStringLiteral("/tmp/a b\n%41\r/ä ß.scr"), -5, QByteArray("line\r\nlength 3\n\n")};
        // The base describes the file as loaded, not the text being kept: size 10 is that of "D
        // loaded" with CR and LF, while the text has 3 bytes.
        QTest::newRow("the file's identity and digest")
            << RecoveryText{QStringLiteral("/a.scr"), 7, "abc",
                            FileBase{FileIdentity{2049, 1234567}, 10, DigestOf("D loaded\r\n")}};
        // The missing digest has to come back as missing, and the size 2016 has to survive beside
        // a text of 3 bytes.
        QTest::newRow("a file not seen whole: identity and size, no digest") << RecoveryText{
            QStringLiteral("/mz.scr"), 7, "MZ\x90", FileBase{FileIdentity{1, 2}, 2016, {}}};
    }
    void encodesEveryByteAndPath()
    {
        QFETCH(RecoveryText, copy);
        const QByteArray bytes = EncodeRecoveryText(copy, 42);
        // The text stands raw and last. Other tests build on this when they chop or replace the
        // last byte to damage the text and leave the header alone.
        QVERIFY(bytes.endsWith(copy.text));
        quint64 serial = 0;
        const auto back = DecodeRecoveryText(bytes, &serial);
        QVERIFY(back);
        QCOMPARE(*back, copy);
        QCOMPARE(serial, quint64(42));
    }

    // Copies the editor wrote before it knew of file bases are still read back.
    void aCopyOfTheFirstFormatReadsBack()
    {
        // Written out by hand, as EncodeRecoveryText() writes format 2. "%20" stands for the space
        // in the path, and length 3 matches "abc".
        const QByteArray first = "DORVALE-RECOVERY 1\npath /a%20b.scr\nchanged 7\nlength 3\n\nabc";
        const auto back = DecodeRecoveryText(first);
        QVERIFY(back);
        QCOMPARE(back->path, QStringLiteral("/a b.scr"));
        QCOMPARE(back->text, QByteArray("abc"));
        // A header without base lines must not pass for a file seen whole, or a later comparison
        // would rest on a digest that was never taken.
        QVERIFY(!back->base.seenWhole());
    }

    void refusesWhatIsNoWholeCopy_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // Its text is "abc" and its header says so with length 3. The rows each spoil one thing in
        // it.
        const QByteArray whole = EncodeRecoveryText({QStringLiteral("/a.scr"), 7, "abc"});
        QTest::newRow("one byte short") << whole.chopped(1);
        QTest::newRow("one byte more") << whole + 'x';
        // The text becomes "abx". Its length is still 3, so a check of the length alone would
        // accept it.
        QTest::newRow("a byte of the text changed") << whole.chopped(1) + 'x';
        QTest::newRow("another file") << QByteArray("; a script\r\n");
        // With the empty line gone nothing separates header from text. The copy made by
        // QByteArray(whole) is needed because replace() changes the array it is called on.
        QTest::newRow("no empty line") << QByteArray(whole).replace("\n\n", "\n");
        QTest::newRow("a time that is no number")
            << QByteArray(whole).replace("changed 7", "changed x");
        // This relies on the encoder writing "RECOVERY 2". Should the format number change, the
        // replacement would find nothing and the row would fail on an unspoilt copy; the same
        // holds for "changed 7" above.
        QTest::newRow("a later format") << QByteArray(whole).replace("RECOVERY 2", "RECOVERY 3");
        QTest::newRow("empty") << QByteArray();
    }
    void refusesWhatIsNoWholeCopy()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY(!DecodeRecoveryText(bytes));
    }

    // XDG_STATE_HOME is used if it is an absolute path, and otherwise HOME with .local/state below
    // it. The last row also shows that an empty variable counts as unset and that the slash at the
    // end of "/h/" is not doubled.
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
        // Kept in a variable so that the environment is restored before the check: a failing
        // QCOMPARE returns at once and would leave "/h" as HOME for the tests that follow.
        const QString found = RecoveryFolder();
        qputenv("XDG_STATE_HOME", oldState);
        qputenv("HOME", oldHome);
        QCOMPARE(found, folder);
    }

    // With both variables gone the home folder has to come from the user's account. The test
    // cannot know that path, so it checks that the result is absolute and has the usual end.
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

    // Takes the ordinary path through the worker: write() hands the text over, and waitUntilIdle()
    // must come before the folder is looked at.
    void writesPrivatelyAndWhole()
    {
        const RecoveryText content{QStringLiteral("/a.scr"), 42, everyByte()};
        RecoveryCopy copy(m_folder);
        copy.write(content);
        QVERIFY(copy.waitUntilIdle(10000));
        // value_or() turns a copy that does not decode into an empty text, so the comparison fails
        // with a message where reading an empty optional would be undefined.
        QCOMPARE(DecodeRecoveryText(readAll(copy.filePath())).value_or(RecoveryText()), content);
        QCOMPARE(modeOf(m_folder), 0700);
        QCOMPARE(modeOf(copy.filePath()), 0600);
        // The synced copy and the lock; nothing half-written, and no fresh copy
        // as old as the synced one.
        QCOMPARE(namesIn(m_folder).size(), 2);
        copy.remove();
        QVERIFY(copy.waitUntilIdle(10000));
        QCOMPARE(namesIn(m_folder, QStringLiteral("*.copy")), QStringList());
    }

    // A power cut keeps what was synced: a copy's text before it takes its name
    // (else the name may come back over an empty file), the folder after a name
    // came or went (else the old state of the names may come back).
    void everyStepIsSyncedInOrder_data()
    {
        QTest::addColumn<Step>("step");
        QTest::newRow("a text, synced before its name") << Step::Write;
        QTest::newRow("the last text at an end, synced once named") << Step::LastWrite;
        QTest::newRow("a removal") << Step::Removal;
        QTest::newRow("the last removal at an end") << Step::LastRemoval;
        QTest::newRow("a left copy thrown away") << Step::Discard;
    }
    void everyStepIsSyncedInOrder()
    {
        QFETCH(Step, step);
        // The guard ends the watch also when a check below returns early, so the journal does not
        // run on into other tests.
        const auto unwatched = qScopeGuard([] { WatchRecoveryCalls(""); });
        QVERIFY(QDir().mkpath(m_folder));
        QVERIFY(::chmod(QFile::encodeName(m_folder).constData(), 0700) == 0);
        const RecoveryText content{QStringLiteral("/a.scr"), 42, "text"};
        // An optional, so that the Discard step can end this editor in the middle of the test: its
        // copy counts as left only when nobody holds it any more.
        std::optional<RecoveryCopy> copy(std::in_place, m_folder);
        std::optional<LeftRecoveryCopy> left;
        // Noted now because in the Discard step the RecoveryCopy is gone by the time the journal
        // is read.
        QByteArray id = copy->id().toLatin1();
        // The removing steps need something to remove. They wait for the worker because the check
        // at the end looks for the unlink of the .copy file, not of the fresh one.
        if (step != Step::Write && step != Step::LastWrite) {
            QVERIFY(copy->writeNow(content));
            QVERIFY(copy->waitUntilIdle(10000));
        }
        if (step == Step::Discard) {
            copy.reset();
            const std::vector<LeftCopyFound> found = FindLeftRecoveryCopies(only(m_folder));
            QCOMPARE(found.size(), size_t(1));
            left = TakeLeftRecoveryCopy(found[0]);
            QVERIFY(left);
        }
        // From here on calls are recorded. All preparation lies before it, so a sync found in the
        // journal belongs to the step itself.
        WatchRecoveryCalls(QFile::encodeName(m_folder).constData());
        switch (step) {
        case Step::Write:
            copy->write(content);
            QVERIFY(copy->waitUntilIdle(10000));
            break;
        case Step::LastWrite:
            QVERIFY(copy->writeNow(content));
            break;
        case Step::Removal:
            copy->remove();
            QVERIFY(copy->waitUntilIdle(10000));
            break;
        case Step::LastRemoval:
            QVERIFY(copy->removeNow());
            break;
        case Step::Discard:
            left->discard();
            break;
        }
        // The last write's sync runs on past its return, for at most a second.
        if (step == Step::LastWrite)
            QTRY_VERIFY_WITH_TIMEOUT(indexOf(recoveryCalls(), "fsync .") >= 0, 5000);
        const QList<QByteArray> calls = recoveryCalls();
        const QByteArray journal = calls.join(" | ");
        // The place in the journal of the call that changes the names: the rename for a write, the
        // unlink for a removal. The syncs are judged by whether they come before or after it.
        qsizetype changed = -1;
        if (step == Step::Write || step == Step::LastWrite) {
            const QByteArray named = id + (step == Step::Write ? ".copy" : ".fresh");
            for (qsizetype i = 0; i < calls.size() && changed < 0; ++i) {
                // A rename entry reads "rename old new". Comparing its end with a space before the
                // name matches the new name and not the old one.
                if (calls[i].startsWith("rename ") && calls[i].endsWith(' ' + named))
                    changed = i;
            }
            QVERIFY2(changed >= 0, journal.constData());
            // The second word is the temporary name, which the test cannot know beforehand.
            const QByteArray temporary = calls[changed].split(' ').value(1);
            if (step == Step::Write) {
                // Two conditions, as a sync that is missing gives -1 and would pass as "before".
                // With "fsync t" at 1 and "rename t id.copy" at 2 both hold.
                QVERIFY2(indexOf(calls, "fsync " + temporary) >= 0 &&
                             indexOf(calls, "fsync " + temporary) < changed,
                         journal.constData());
                // The fresh copy goes only once the synced one holds its text:
                // a kill in between leaves one of the two.
                QVERIFY2(indexOf(calls, "unlink " + id + ".fresh") > changed, journal.constData());
            } else
                QVERIFY2(indexOf(calls, "fsync " + named, changed) > changed, journal.constData());
        } else {
            changed = indexOf(calls, "unlink " + id + ".copy");
            QVERIFY2(changed >= 0, journal.constData());
        }
        // The search starts at the change, so a sync of the folder made earlier does not count.
        // The journal names the folder itself ".".
        QVERIFY2(indexOf(calls, "fsync .", changed) > changed, journal.constData());
    }

    // Mode 0755 lets others read but not write, so nobody else can have put files there and
    // tightening it to 0700 is enough. A folder with 0777 is refused in the next test, and so is
    // one with 0755 that is reached through a link.
    void aWiderFolderIsNarrowed()
    {
        QVERIFY(QDir().mkpath(m_folder));
        QVERIFY(::chmod(QFile::encodeName(m_folder).constData(), 0755) == 0);
        RecoveryCopy copy(m_folder);
        QVERIFY(copy.writeNow({{}, 1, "x"}));
        QCOMPARE(modeOf(m_folder), 0700);
        QCOMPARE(copy.place().trouble, FolderTrouble::None);
    }

    // A folder that is not the user's alone takes no copy, and its copies are
    // not offered; the copy goes to the spare folder where there is one.
    void aFolderThatIsNotPrivateIsNotUsed_data()
    {
        QTest::addColumn<Place>("place");
        QTest::addColumn<FolderTrouble>("trouble");
        QTest::addColumn<bool>("spare");
        // Each of the seven situations becomes two rows, with and without a spare folder, so 14
        // rows in all.
        const struct
        {
            const char *name;
            Place place;
            FolderTrouble trouble;
        } rows[] = {
            {"a link to a folder others may read", Place::LinkToShared,
             FolderTrouble::OpenToOthers},
            {"a link to a private folder of the user's", Place::LinkToPrivate, FolderTrouble::None},
            {"a folder everyone may write to", Place::OpenToAll, FolderTrouble::OpenToOthers},
            {"a folder the user may not write to", Place::NotWritable, FolderTrouble::CannotWrite},
            {"another user's folder", Place::OtherOwner, FolderTrouble::OtherOwner},
            {"no home folder", Place::NoHome, FolderTrouble::NoHome},
            {"a file where the folder should be", Place::AFile, FolderTrouble::NotAFolder},
        };
        for (const auto &row : rows) {
            QTest::addRow("%s, a spare folder", row.name) << row.place << row.trouble << true;
            QTest::addRow("%s, no spare folder", row.name) << row.place << row.trouble << false;
        }
    }
    void aFolderThatIsNotPrivateIsNotUsed()
    {
        QFETCH(Place, place);
        QFETCH(FolderTrouble, trouble);
        QFETCH(bool, spare);
        const QString elsewhere = m_dir->filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(elsewhere));
        // Makes just the parent, as the cases below put a link, a folder or a plain file at the
        // last name.
        QVERIFY(QDir().mkpath(QFileInfo(m_folder).path()));
        QString wanted = m_folder;
        // What another could have planted there.
        const QByteArray planted =
            EncodeRecoveryText({QStringLiteral("/etc/their.scr"), 5, "planted"}, 1);
        // The name has the form of a real one, 16 hexadecimal digits and ".copy", and the content
        // is whole. If the scan passes it over, that is due to the folder and not to the file.
        const auto plant = [&](const QString &folder) {
            QVERIFY(writeAll(folder + QStringLiteral("/0123456789abcdef.copy"), planted));
        };
        switch (place) {
        case Place::LinkToShared:
            QVERIFY(::chmod(QFile::encodeName(elsewhere).constData(), 0755) == 0);
            QVERIFY(QFile::link(elsewhere, m_folder));
            plant(elsewhere);
            break;
        case Place::LinkToPrivate:
            QVERIFY(::chmod(QFile::encodeName(elsewhere).constData(), 0700) == 0);
            QVERIFY(QFile::link(elsewhere, m_folder));
            break;
        case Place::OpenToAll:
            QVERIFY(QDir().mkpath(m_folder));
            QVERIFY(::chmod(QFile::encodeName(m_folder).constData(), 0777) == 0);
            plant(m_folder);
            break;
        case Place::NotWritable:
            QVERIFY(QDir().mkpath(m_folder));
            QVERIFY(::chmod(QFile::encodeName(m_folder).constData(), 0500) == 0);
            break;
        case Place::OtherOwner:
            QVERIFY(QDir().mkpath(m_folder));
            // Changing the owner is a root privilege. Where the row may be skipped, the planted
            // copies of the other rows still test the scan.
            if (::geteuid() != 0)
                CANNOT_RUN_HERE("root",
                                QStringLiteral("giving the folder to another user needs root; the "
                                               "rows of a folder others may write to cover the "
                                               "scan without it"));
            // Planted before the folder changes hands. With mode 0700 set too, the owner is the
            // one thing left that can be objected to.
            plant(m_folder);
            QVERIFY(::chmod(QFile::encodeName(m_folder).constData(), 0700) == 0);
            QVERIFY(::chown(QFile::encodeName(m_folder).constData(), 65534, 65534) == 0);
            break;
        case Place::NoHome:
            wanted.clear();
            break;
        case Place::AFile:
            QVERIFY(writeAll(m_folder, "a file"));
            break;
        }
        const QString runtime = m_dir->filePath(QStringLiteral("runtime"));
        // The spare folder comes from XDG_RUNTIME_DIR, so it has to be set before the RecoveryCopy
        // below settles its place.
        if (spare) {
            QVERIFY(QDir().mkpath(runtime));
            QVERIFY(::chmod(QFile::encodeName(runtime).constData(), 0700) == 0);
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        }
        // Taken before the RecoveryCopy exists, to show later that a refused folder kept its mode.
        // It is -1 where there is nothing at the path.
        const int wantedMode = modeOf(m_folder);

        RecoveryCopy copy(wanted);
        QCOMPARE(copy.place().trouble, trouble);
        const bool written = copy.writeNow({{}, 1, "kept"});
        // The wanted folder if it is in order, else "dorvale" in the spare one, else none; in the
        // last case writeNow() must report failure.
        const QString used = trouble == FolderTrouble::None ? wanted
                             : spare                        ? runtime + QStringLiteral("/dorvale")
                                                            : QString();
        QCOMPARE(copy.place().used, used);
        QCOMPARE(written, !used.isEmpty());
        if (written)
            QCOMPARE(keptBy(used, copy.id())->text, QByteArray("kept"));
        if (trouble != FolderTrouble::None) {
            // Left as it was: no mode widened or narrowed, nothing written.
            QCOMPARE(modeOf(m_folder), wantedMode);
            // In these two cases there is no folder to list or to search.
            if (place != Place::AFile && place != Place::NoHome) {
                QCOMPARE(namesIn(m_folder).size(), place == Place::NotWritable ? 0 : 1);
                RecoveryNotes notes;
                // The copy's own id is passed because its copy in the spare folder would otherwise
                // be among the folders searched. The planted one is not returned but counted in
                // notOffered, so the user can be told of it.
                QCOMPARE(FindLeftRecoveryCopies(copy.searchedFolders(), copy.id(), &notes).size(),
                         size_t(0));
                const bool planting = place != Place::NotWritable;
                QCOMPARE(notes.notOffered.size(), planting ? 1 : 0);
                if (planting)
                    QCOMPARE(notes.notOffered[0].count, 1);
            }
        }
        if (place == Place::OtherOwner)
            QVERIFY(::chown(QFile::encodeName(m_folder).constData(), 0, 0) == 0);
        if (place == Place::NotWritable)
            QVERIFY(::chmod(QFile::encodeName(m_folder).constData(), 0700) == 0);
    }

    void aRunningEditorsCopyIsNeverOffered()
    {
        // Held by a pointer so that this editor can be ended later in the test, after the first
        // searches.
        auto running = std::make_unique<RecoveryCopy>(m_folder);
        QVERIFY(running->writeNow({QStringLiteral("/run.scr"), 5, "running"}));
        {
            // The scope ends this editor. Its copy stays on disk and is free to be offered.
            RecoveryCopy ended(m_folder);
            QVERIFY(ended.writeNow({QStringLiteral("/ended.scr"), 9, "ended"}));
        }
        std::vector<LeftCopyFound> found = FindLeftRecoveryCopies(only(m_folder));
        QCOMPARE(found.size(), size_t(1));
        std::optional<LeftRecoveryCopy> offered = TakeLeftRecoveryCopy(found[0]);
        QVERIFY(offered);
        QCOMPARE(offered->content().text, QByteArray("ended"));
        // While one editor offers it, a second editor starting does not.
        QCOMPARE(FindLeftRecoveryCopies(only(m_folder)).size(), size_t(0));
        // found[0] is a description from an earlier scan and holds nothing. Taking has to check
        // anew, as the copy may have gone to someone else since.
        QVERIFY(!TakeLeftRecoveryCopy(found[0]));
        // Letting go without discard() leaves the copy for the next start; once the running editor
        // has ended too, both are found.
        offered.reset();
        running.reset();
        // The order follows the time in the copies, 9 before 5, not the order in which the editors
        // ended.
        QCOMPARE(foundTexts(m_folder), (QList<QByteArray>{"ended", "running"})); // newest first
        found = FindLeftRecoveryCopies(only(m_folder));
        TakeLeftRecoveryCopy(found[0])->discard();
        QCOMPARE(foundTexts(m_folder), QList<QByteArray>{"running"});
        // The path is known from the scan alone, without taking the copy.
        QCOMPARE(FindLeftRecoveryCopies(only(m_folder))[0].header.path, QStringLiteral("/run.scr"));
    }

    // After adopt() the editor goes on under the id of the left copy. Its earlier id must leave
    // nothing behind, neither a lock nor a copy.
    void anAdoptedCopyIsTheEditorsOwn()
    {
        {
            RecoveryCopy ended(m_folder);
            QVERIFY(ended.writeNow({QStringLiteral("/e.scr"), 9, "ended"}));
        }
        RecoveryCopy taking(m_folder);
        QVERIFY(taking.writeNow({{}, 1, "typed before"}));
        // Passing the editor's own id keeps its own copy out of the result, so the one entry is
        // the ended editor's.
        std::vector<LeftCopyFound> found = FindLeftRecoveryCopies(only(m_folder), taking.id());
        QCOMPARE(found.size(), size_t(1));
        const QString id = QString::fromLatin1(found[0].id);
        taking.adopt(std::move(*TakeLeftRecoveryCopy(found[0])));
        QCOMPARE(taking.id(), id);
        QCOMPARE(namesIn(m_folder, QStringLiteral("*.lock")).size(), 1);
        // This search names no id to leave out. An unlocked "typed before" under the old id would
        // show up here, and so would the adopted copy if its lock had been lost on the way.
        QCOMPARE(FindLeftRecoveryCopies(only(m_folder)).size(), size_t(0));
        QVERIFY(taking.writeNow({QStringLiteral("/e.scr"), 10, "ended, and more"}));
        QCOMPARE(keptBy(m_folder, id)->text, QByteArray("ended, and more"));
        // The adopted copy's own count goes on: the newer text is still the one read back.
        taking.write({QStringLiteral("/e.scr"), 11, "and more again"});
        QVERIFY(taking.waitUntilIdle(10000));
        QCOMPARE(keptBy(m_folder, id)->text, QByteArray("and more again"));
    }

    // A damaged copy is moved out of the way once and named; never offered.
    void aDamagedCopyIsMovedAsideAndNamed_data()
    {
        QTest::addColumn<Damage>("damage");
        QTest::newRow("truncated") << Damage::Truncated;
        QTest::newRow("empty") << Damage::Empty;
        QTest::newRow("garbage") << Damage::Garbage;
        QTest::newRow("a wrong header") << Damage::WrongHeader;
        QTest::newRow("a byte of the text changed") << Damage::TextChanged;
        QTest::newRow("1 GB, sparse") << Damage::Huge;
        QTest::newRow("a symbolic link") << Damage::Link;
        QTest::newRow("a FIFO") << Damage::Fifo;
    }
    void aDamagedCopyIsMovedAsideAndNamed()
    {
        QFETCH(Damage, damage);
        QVERIFY(QDir().mkpath(m_folder));
        QVERIFY(::chmod(QFile::encodeName(m_folder).constData(), 0700) == 0);
        const QString name = QStringLiteral("0123456789abcdef.copy");
        const QString path = m_folder + u'/' + name;
        // A valid copy to start from, so that in most cases one fault alone separates the file
        // from a whole one.
        const QByteArray whole = EncodeRecoveryText({{}, 1, "abc"}, 1);
        switch (damage) {
        case Damage::Truncated:
            QVERIFY(writeAll(path, whole.chopped(1)));
            break;
        case Damage::Empty:
            QVERIFY(writeAll(path, {}));
            break;
        case Damage::Garbage:
            QVERIFY(writeAll(path, QByteArray(5000, '\xA5')));
            break;
        case Damage::WrongHeader:
            QVERIFY(writeAll(path, QByteArray(whole).replace("DORVALE", "DORVALX")));
            break;
        case Damage::TextChanged:
            QVERIFY(writeAll(path, whole.chopped(1) + 'x'));
            break;
        // The file begins with a whole copy and then grows by a hole to 1 GB, which takes hardly
        // any disk space. Its size contradicts the length in the header, so it can be refused
        // without reading it all.
        case Damage::Huge: {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.write(whole) == whole.size());
            QVERIFY(file.resize(qint64(1) << 30));
            break;
        }
        // The target is a whole copy outside the folder. It has to be refused because the name is
        // a link, whatever it leads to.
        case Damage::Link:
            QVERIFY(writeAll(m_dir->filePath(QStringLiteral("target")), whole));
            QVERIFY(QFile::link(m_dir->filePath(QStringLiteral("target")), path));
            break;
        // Opening a FIFO for reading waits for a writer unless the open is non-blocking. A scan
        // that opened it plainly would hang here.
        case Damage::Fifo:
            QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
            break;
        }
        {
            // A whole copy in the same folder shows that the search goes on past the damaged one.
            RecoveryCopy beside(m_folder);
            QVERIFY(beside.writeNow({{}, 2, "a whole one beside it"}));
        }
        RecoveryNotes notes;
        QCOMPARE(foundTexts(m_folder, &notes), QList<QByteArray>{"a whole one beside it"});
        QCOMPARE(notes.damaged.size(), 1);
        QCOMPARE(notes.damaged[0].folder, m_folder + QStringLiteral("/damaged"));
        QCOMPARE(notes.damaged[0].count, 1);
        // exists() follows a link and answers for its target, so isSymLink() is needed to see
        // whether the name itself is gone.
        QVERIFY(!QFileInfo::exists(path) && !QFileInfo(path).isSymLink());
        QVERIFY(QFileInfo(m_folder + QStringLiteral("/damaged/") + name).exists() ||
                QFileInfo(m_folder + QStringLiteral("/damaged/") + name).isSymLink());
        // Named once: the next start finds it no more, and leaves no lock file for it.
        RecoveryNotes again;
        QCOMPARE(foundTexts(m_folder, &again).size(), 1);
        QVERIFY(again.isEmpty());
        QCOMPARE(namesIn(m_folder, QStringLiteral("0123456789abcdef.*")), QStringList());
    }

    // After a power cut the copy synced last is whole even where the fresh one,
    // never synced, is not; a kill leaves the fresh one whole and newer.
    void theNewestWholeOfTheTwoIsOffered_data()
    {
        QTest::addColumn<bool>("freshWhole");
        QTest::newRow("the fresh copy whole and newer") << true;
        QTest::newRow("the fresh copy spoilt: the synced one") << false;
    }
    void theNewestWholeOfTheTwoIsOffered()
    {
        QFETCH(bool, freshWhole);
        QVERIFY(QDir().mkpath(m_folder));
        QVERIFY(::chmod(QFile::encodeName(m_folder).constData(), 0700) == 0);
        const QString stem = m_folder + QStringLiteral("/00000000000000aa");
        // The serials, not the times, say which of one editor's two files was written last: 7 for
        // the synced copy and 8 for the fresh one.
        QVERIFY(writeAll(stem + QStringLiteral(".copy"), EncodeRecoveryText({{}, 1, "synced"}, 7)));
        const QByteArray fresh = EncodeRecoveryText({{}, 2, "fresh"}, 8);
        // The spoilt copy keeps its length but holds zero bytes, as a file can after a power cut
        // when its size reached the disk and its data did not.
        QVERIFY(writeAll(stem + QStringLiteral(".fresh"),
                         freshWhole ? fresh : QByteArray(fresh.size(), '\0')));
        RecoveryNotes notes;
        QCOMPARE(foundTexts(m_folder, &notes), QList<QByteArray>{freshWhole ? "fresh" : "synced"});
        // The spoilt copy is still reported as damaged although the synced text of the same editor
        // is offered.
        QCOMPARE(notes.damaged.size(), freshWhole ? 0 : 1);
    }

    // Old bytes that an in-place save kept in the state folder and a kill left
    // there are moved aside and named; a save still at work keeps its own.
    void oldVersionsLeftByACutSaveAreMovedAside()
    {
        QVERIFY(QDir().mkpath(m_folder));
        QVERIFY(::chmod(QFile::encodeName(m_folder).constData(), 0700) == 0);
        // Six characters follow ".alt-" in a name that a save makes. The lookalike has seven and
        // must stay where it is.
        const QString left = m_folder + QStringLiteral("/route.scr.alt-Ab3xY9");
        const QString atWork = m_folder + QStringLiteral("/other.scr.alt-Qw7Zk2");
        const QString lookalike = m_folder + QStringLiteral("/route.scr.alt-toolong");
        QVERIFY(writeAll(left, "D old text\r\n"));
        QVERIFY(writeAll(atWork, "D being saved\r\n"));
        QVERIFY(writeAll(lookalike, "not one of ours"));
        // Stands for a save still at work; the lock goes when the descriptor closes at the end of
        // the test. The scan runs in this same process, so the lock must belong to the open file:
        // a classic record lock does not stop its own process.
        const FileDescriptor held(::open(QFile::encodeName(atWork).constData(), O_RDWR));
        QCOMPARE(TryLock(held.get()), Lock::Taken);
        RecoveryNotes notes;
        // Old versions are not offered as recovered texts. They are reported through the notes
        // only.
        QCOMPARE(FindLeftRecoveryCopies(only(m_folder), {}, &notes).size(), size_t(0));
        QCOMPARE(notes.oldVersions.size(), 1);
        QCOMPARE(notes.oldVersions[0].count, 1);
        QCOMPARE(notes.oldVersions[0].folder, m_folder + QStringLiteral("/old-versions"));
        QCOMPARE(readAll(m_folder + QStringLiteral("/old-versions/route.scr.alt-Ab3xY9")),
                 QByteArray("D old text\r\n"));
        QVERIFY(QFileInfo::exists(atWork));
        QVERIFY(QFileInfo::exists(lookalike));
    }

    // The worker has to retry by itself: after the failed attempt the test removes the obstacle
    // but does not call write() again.
    void aCopyThatCannotBeWrittenIsTriedAgain()
    {
        RecoveryCopy copy(m_folder);
        // Its place settled while the folder could still be made.
        QCOMPARE(copy.place().used, m_folder);
        // A plain file where the folder should be: no write can succeed until it goes.
        QVERIFY(QDir().mkpath(QFileInfo(m_folder).path()));
        QVERIFY(writeAll(m_folder, {}));
        QElapsedTimer clock;
        clock.start();
        copy.write({{}, 1, "kept for later"});
        // write() hands the text over and returns. The editor must not wait for the disk, not even
        // for one that refuses.
        QVERIFY(clock.elapsed() < 100);
        // Idle includes a text that is waiting for its next attempt; otherwise this would run into
        // its time limit.
        QVERIFY(copy.waitUntilIdle(10000));
        QVERIFY(!QFile::exists(copy.filePath()));
        QVERIFY(QFile::remove(m_folder));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(copy.filePath()), 5000);
        QCOMPARE(DecodeRecoveryText(readAll(copy.filePath()))->text, QByteArray("kept for later"));
    }

    // A removal the disk refuses is tried again like a write, until the copy is
    // gone: a copy of saved text must not be offered at the next start.
    void aCopyThatCannotBeRemovedIsTriedAgain()
    {
        // Both settings of the shim outlast a test, so they are cleared also when a check fails
        // midway.
        const auto unwatched = qScopeGuard([] {
            FailRecoveryUnlinks("", 0);
            WatchRecoveryCalls("");
        });
        RecoveryCopy copy(m_folder);
        copy.write({{}, 1, "saved since"});
        QVERIFY(copy.waitUntilIdle(10000));
        const QString path = copy.filePath();
        QVERIFY(QFile::exists(path));
        WatchRecoveryCalls(QFile::encodeName(m_folder).constData());
        // Makes each unlink of a .copy file in the folder fail with EIO, until it is called again
        // with an empty name.
        FailRecoveryUnlinks(".copy", EIO);
        copy.remove();
        QVERIFY(copy.waitUntilIdle(10000));
        QVERIFY(QFile::exists(path));
        FailRecoveryUnlinks("", 0);
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(path), 5000);
        QVERIFY(copy.waitUntilIdle(10000));
        // Gone for good: the folder synced after the unlink that worked.
        const QList<QByteArray> calls = recoveryCalls();
        // Refused attempts may stand in the journal too. The last unlink is the one that worked,
        // as the file is gone by now.
        const qsizetype unlinked = calls.lastIndexOf("unlink " + copy.id().toLatin1() + ".copy");
        QVERIFY(unlinked >= 0);
        // The journal is read again on each try because the sync may come later. Entries are added
        // at its end, so the index found above stays right.
        QTRY_VERIFY_WITH_TIMEOUT(indexOf(recoveryCalls(), "fsync .", unlinked) > unlinked, 5000);
    }

    // A write an ended editor did not finish (a kill between the temporary file
    // and its name) goes at the next start; a running editor's stays.
    void writesAnEndedEditorDidNotFinishGo()
    {
        RecoveryCopy running(m_folder);
        QVERIFY(running.writeNow({{}, 1, "running"}));
        QString endedId;
        {
            RecoveryCopy ended(m_folder);
            QVERIFY(ended.writeNow({{}, 2, "ended"}));
            endedId = ended.id();
        }
        // The first 40 bytes of a copy: cut off before its end, as after a kill in the middle of a
        // write.
        const QByteArray half = EncodeRecoveryText({{}, 3, "half written"}, 9).left(40);
        // A temporary file carries the id of its editor, which lets the scan see whether that
        // editor still runs.
        const QString endedHalf =
            m_folder + u'/' + endedId + QStringLiteral(".tmp-00000000000000e1");
        const QString runningHalf =
            m_folder + u'/' + running.id() + QStringLiteral(".tmp-00000000000000a1");
        QVERIFY(writeAll(endedHalf, half));
        QVERIFY(writeAll(runningHalf, half));
        // This search does the cleaning as well. The running editor's text is missing from the
        // result because its copy is locked.
        QCOMPARE(foundTexts(m_folder), QList<QByteArray>{"ended"});
        QVERIFY(!QFileInfo::exists(endedHalf));
        QVERIFY(QFileInfo::exists(runningHalf));
    }

    // Texts that the worker has not begun to write may be skipped, so how many of the 200 reach
    // the disk is open. What counts is that the last, "199", is the one that stays.
    void aNewerTextTakesThePlaceOfOneWaiting()
    {
        RecoveryCopy copy(m_folder);
        for (int i = 0; i < 200; ++i)
            copy.write({{}, i, QByteArray::number(i)});
        QVERIFY(copy.waitUntilIdle(10000));
        QCOMPARE(DecodeRecoveryText(readAll(copy.filePath()))->text, QByteArray("199"));
    }

    // An older text may still be waiting, or be half written, when writeNow() is called. Whatever
    // order the two reach the disk in, the newest text must have the highest serial among the
    // whole copies.
    void theLastWriteOvertakesTheWorker()
    {
        RecoveryCopy copy(m_folder);
        copy.write({{}, 1, "older"});
        QVERIFY(copy.writeNow({{}, 2, "newest"}));
        QVERIFY(copy.waitUntilIdle(10000));
        QCOMPARE(keptBy(m_folder, copy.id())->text, QByteArray("newest"));
    }

    void anEndedEditorLeavesItsCopyAndNoLock()
    {
        QString path;
        {
            RecoveryCopy copy(m_folder);
            // No wait follows, so the text may still be with the worker when the scope ends;
            // ending the RecoveryCopy has to bring it to disk.
            copy.write({{}, 1, "waiting at the end"});
            path = copy.filePath();
        }
        QCOMPARE(DecodeRecoveryText(readAll(path))->text, QByteArray("waiting at the end"));
        QCOMPARE(namesIn(m_folder, QStringLiteral("*.lock")), QStringList());
    }

    // Processes that take a lock file and remove it as they let go, as editors
    // do: never two at once, also for one that had opened the file just before
    // its holder removed it.
    void oneHolderAtATime()
    {
        QVERIFY(QDir().mkpath(m_folder));
        const QByteArray folder = QFile::encodeName(m_folder);
        constexpr int kProcesses = 8;
        // Nothing is written to the pipe. A read from it ends when the last writing end is closed,
        // which frees all children at once; for this each child has to close its own copy of
        // gate[1] first.
        int gate[2];
        QVERIFY(::pipe(gate) == 0);
        QList<StartedChild> children;
        for (int i = 0; i < kProcesses; ++i) {
            children.append(StartAsUser(CurrentUser(), [&] {
                ::close(gate[1]);
                char go;
                while (::read(gate[0], &go, 1) < 0 && errno == EINTR) {
                }
                const FileDescriptor dir(::open(folder.constData(), O_RDONLY | O_DIRECTORY));
                int holds = 0;
                int clashes = 0;
                QElapsedTimer clock;
                clock.start();
                while (clock.elapsed() < 1500) {
                    // Declared inside the loop, so each turn ends by closing it, and the lock goes
                    // with it.
                    FileDescriptor held;
                    if (TakeLockFile(dir.get(), "x.lock", true, &held) != LockFile::Held)
                        continue;
                    ++holds;
                    // O_EXCL lets just one process make this file. If it is there already, another
                    // process believes it holds the lock too. A holder removes the mark before the
                    // lock file and while it still has the lock, so the next one does not meet a
                    // leftover.
                    const int mark =
                        ::openat(dir.get(), "holder", O_CREAT | O_EXCL | O_WRONLY, 0600);
                    if (mark < 0) {
                        ++clashes;
                        continue;
                    }
                    ::close(mark);
                    ::unlinkat(dir.get(), "holder", 0);
                    ::unlinkat(dir.get(), "x.lock", 0);
                }
                return QByteArray::number(holds) + ' ' + QByteArray::number(clashes);
            }));
        }
        ::close(gate[0]);
        ::close(gate[1]);
        int holds = 0;
        int clashes = 0;
        for (const StartedChild &child : std::as_const(children)) {
            const ChildRun run = FinishChild(child, 20000);
            QVERIFY(run.ended);
            const QList<QByteArray> counts = run.result.split(' ');
            // A child that died without a report gives an empty result, which splits into one
            // entry, not two.
            QCOMPARE(counts.size(), 2);
            holds += counts[0].toInt();
            clashes += counts[1].toInt();
        }
        // Guards against passing on nothing: without this, children that never got the lock would
        // show no clashes either.
        QVERIFY2(holds > kProcesses, qPrintable(QString::number(holds)));
        QCOMPARE(clashes, 0);
    }

    // Editors that start together beside one left copy: exactly one offers it.
    void oneOfManyStartingTogetherOffersTheCopy()
    {
        constexpr int kEditors = 8;
        constexpr int kRounds = 10;
        for (int round = 0; round < kRounds; ++round) {
            // Clears what the previous round left, so that exactly one copy lies there when the
            // editors start.
            QVERIFY(QDir(m_folder).removeRecursively());
            {
                RecoveryCopy ended(m_folder);
                QVERIFY(ended.writeNow({{}, round, "left once"}));
            }
            // The gate frees all editors to look at once; the release lets the one that offers the
            // copy end. Both work by closing the writing end.
            int gate[2], release[2];
            QVERIFY(::pipe(gate) == 0 && ::pipe(release) == 0);
            QList<StartedChild> editors;
            for (int i = 0; i < kEditors; ++i) {
                editors.append(StartAsUser(CurrentUser(), [&] {
                    ::close(gate[1]);
                    ::close(release[1]);
                    char go;
                    while (::read(gate[0], &go, 1) < 0 && errno == EINTR) {
                    }
                    for (const LeftCopyFound &found : FindLeftRecoveryCopies(only(m_folder))) {
                        if (std::optional<LeftRecoveryCopy> offered = TakeLeftRecoveryCopy(found)) {
                            // Offered: held until every other editor has looked.
                            const QByteArray said = "offered " + offered->content().text;
                            // An editor that ended at once would free the copy, and a slower one
                            // could then rightly offer it as well. Holding it until the rest are
                            // done makes the count of one meaningful.
                            while (::read(release[0], &go, 1) < 0 && errno == EINTR) {
                            }
                            return said;
                        }
                    }
                    return QByteArray("none");
                }));
            }
            ::close(gate[0]);
            ::close(release[0]);
            ::close(gate[1]);
            // Everyone but the offering one ends by itself.
            QList<ChildRun> runs;
            QElapsedTimer clock;
            clock.start();
            int ended = 0;
            while (ended < kEditors - 1 && clock.elapsed() < 20000) {
                // Counted from zero on each pass, as WNOWAIT leaves an ended child waitable and it
                // is reported every time. The same flag keeps its exit status for FinishChild().
                ended = 0;
                for (const StartedChild &editor : std::as_const(editors)) {
                    // Cleared for each call: with WNOHANG waitid() also returns 0 when the child
                    // still runs, and the si_pid of 0 is then what tells the two apart.
                    siginfo_t info = {};
                    ended += ::waitid(P_PID, id_t(editor.pid), &info,
                                      WEXITED | WNOHANG | WNOWAIT) == 0 &&
                             info.si_pid == editor.pid;
                }
                QTest::qWait(5);
            }
            ::close(release[1]);
            int offered = 0;
            for (const StartedChild &editor : std::as_const(editors)) {
                const ChildRun run = FinishChild(editor, 20000);
                QVERIFY(run.ended);
                if (run.result == "offered left once")
                    ++offered;
                else
                    QCOMPARE(run.result, QByteArray("none"));
            }
            QCOMPARE(offered, 1);
        }
    }

    // Many left copies cost no descriptor each: a start under a low limit on
    // open files finds the newest whole one among thousands, valid and damaged.
    void thousandsOfLeftCopiesHoldNoDescriptorEach()
    {
        QVERIFY(QDir().mkpath(m_folder));
        QVERIFY(::chmod(QFile::encodeName(m_folder).constData(), 0700) == 0);
        constexpr int kCopies = 10000;
        for (int i = 0; i < kCopies; ++i) {
            // The number in hexadecimal, padded to the 16 digits of an id: 255 gives
            // "00000000000000ff".
            const QString stem = m_folder + u'/' + QString::number(i, 16).rightJustified(16, u'0');
            const QByteArray bytes = EncodeRecoveryText(
                {QStringLiteral("/copy-%1.scr").arg(i), 1000 + i, "text " + QByteArray::number(i)},
                1);
            // Every third one damaged, the newest of all among them.
            QVERIFY(writeAll(stem + QStringLiteral(".copy"), i % 3 ? bytes : bytes.chopped(2)));
        }
        // 9999 is divisible by 3 and so damaged; the loop stops at 9998. The search must therefore
        // pass over the newest copy to find the one to offer.
        int newestWhole = kCopies - 1;
        while (newestWhole % 3 == 0)
            --newestWhole;
        // In a child, because the lowered limit is also the hard one, which an ordinary process
        // cannot raise again. The test process keeps its own limit.
        const ChildRun run = RunAsUser(
            CurrentUser(),
            [&] {
                // With 64 descriptors at most, a scan that kept one open for each copy would fail
                // long before the 10000th.
                const rlimit few{64, 64};
                ::setrlimit(RLIMIT_NOFILE, &few);
                RecoveryNotes notes;
                const std::vector<LeftCopyFound> found =
                    FindLeftRecoveryCopies(only(m_folder), {}, &notes);
                std::optional<LeftRecoveryCopy> offered = TakeLeftRecoveryCopy(found.at(0));
                const int open = openDescriptors();
                // The report has four fields parted by spaces, so the space within the text
                // becomes an underscore: "text 9998" is sent as "text_9998".
                return QByteArray::number(found.size()) + ' ' + QByteArray::number(open) + ' ' +
                       QByteArray::number(notes.damaged.value(0).count) + ' ' +
                       (offered ? QByteArray(offered->content().text).replace(' ', '_')
                                : "nothing");
            },
            120000);
        QVERIFY(run.ended);
        const QList<QByteArray> said = run.result.split(' ');
        QCOMPARE(said.size(), 4);
        // The numbers 0, 3, 6 up to 9999 are damaged, which makes (10000 + 2) / 3 = 3334 and
        // leaves 6666 whole copies to be found.
        QCOMPARE(said[0].toInt(), kCopies - (kCopies + 2) / 3);
        QVERIFY2(said[1].toInt() < 16, said[1].constData());
        QCOMPARE(said[2].toInt(), (kCopies + 2) / 3);
        QCOMPARE(said[3], "text_" + QByteArray::number(newestWhole));
    }

private:
    // Owns everything a row puts on disk. init() replaces it, which deletes the folder of the row
    // before.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_folder;
    // XDG_RUNTIME_DIR as it was before init() unset it.
    QByteArray m_runtime;
};

// Starts a QCoreApplication without a window system, so the tests need no display.
QTEST_GUILESS_MAIN(TestRecoveryCopy)
#include "tst_recoverycopy.moc"
