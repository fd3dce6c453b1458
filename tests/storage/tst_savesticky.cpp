// A sticky folder that others may write, as /tmp: the kernel's rules for links
// and planted files hold for the save too, although it follows links itself.
#include "tests/storage/SaveScene.h"
#include <QTemporaryDir>

namespace {

// A sticky folder that others may write, as /tmp, and what was planted there.
struct SharedFolder
{
    QString folder; // root's
    QString path;   // the name the user saves to, in that folder
    QString target; // the file a save through that name would write
};

void plantFile(SharedFolder &shared, uid_t owner)
{
    QVERIFY(writeTestFile(shared.path, kOld));
    own(shared.path, owner, owner == 0 ? 0 : kShared, 0666);
    shared.target = shared.path;
}

void plantLink(SharedFolder &shared, uid_t owner)
{
    shared.target = QFileInfo(shared.folder).path() + "/private/mine.scr";
    QVERIFY(writeTestFile(shared.target, kOld));
    own(QFileInfo(shared.target).path(), kSaver, kSaverGroup, 0755);
    own(shared.target, kSaver, kSaverGroup, 0666);
    QCOMPARE(::symlink(encoded(shared.target).constData(), encoded(shared.path).constData()), 0);
    QCOMPARE(::lchown(encoded(shared.path).constData(), owner, owner == 0 ? 0 : kShared), 0);
}

struct StickyCase
{
    const char *name;
    void (*plant)(SharedFolder &, uid_t);
    uid_t plantedBy;
    bool savedByRoot;
    bool refused;
    mode_t folderMode = 01777; // its group is the one saver and colleague share
};

// The kernel's rule holds where everyone may write (1777, 1757), not where only
// a group may (1775): its members are trusted as any folder's writers are.
const StickyCase kStickyCases[] = {
    {"a colleague's link", plantLink, kColleague, false, true},
    {"a colleague's link, root saves", plantLink, kColleague, true, true},
    {"a colleague's file", plantFile, kColleague, false, true},
    {"a colleague's file, root saves", plantFile, kColleague, true, true},
    {"own link", plantLink, kSaver, false, false},
    {"the folder owner's link", plantLink, 0, false, false},
    {"own file", plantFile, kSaver, false, false},
    {"the folder owner's file", plantFile, 0, false, false},
    {"a colleague's link, folder 1757", plantLink, kColleague, false, true, 01757},
    {"a colleague's link, folder 1775", plantLink, kColleague, false, false, 01775},
    {"a colleague's file, folder 1757", plantFile, kColleague, false, true, 01757},
    {"a colleague's file, folder 1775", plantFile, kColleague, false, false, 01775},
};

} // namespace

Q_DECLARE_METATYPE(const StickyCase *)

class TestSaveSticky : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { WarnWhenNotRoot(); }

    // In a sticky folder that everyone may write, the kernel's rules for links
    // and planted files hold for the save too, although it follows links itself.
    void stickyFolder_data()
    {
        QTest::addColumn<const StickyCase *>("sticky");
        for (const StickyCase &sticky : kStickyCases)
            QTest::addRow("%s", sticky.name) << &sticky;
    }
    void stickyFolder()
    {
        QFETCH(const StickyCase *, sticky);
        NEEDS_ROOT(QStringLiteral("plants files and links of other owners"));
        QTemporaryDir root;
        QVERIFY(root.isValid());
        Scene scene;
        build(root.path(), plainOwnFile(), scene);
        if (QTest::currentTestFailed())
            return;
        SharedFolder shared;
        shared.folder = root.path() + "/shared";
        QVERIFY(QDir().mkdir(shared.folder));
        own(shared.folder, 0, kShared, sticky->folderMode);
        shared.path = shared.folder + "/s.scr";
        sticky->plant(shared, sticky->plantedBy);
        if (QTest::currentTestFailed())
            return;
        const Node before = nodeOf(shared.target);
        const QStringList folderBefore = entries(shared.folder);
        scene.path = shared.path;
        scene.file = shared.target;

        const Situation &who = sticky->savedByRoot ? rootSaves() : plainOwnFile();
        const ChildResult result =
            saveInChild(who, scene, kNew, {FaultNone, 0, 0, 0}, RLIM_INFINITY);
        QVERIFY2(result.returned, "the save did not return in time");
        if (sticky->refused) {
            QCOMPARE(result.kind, QStringLiteral("EFCreateError"));
            QCOMPARE(result.message, ErrorText::cannotCreate(shared.path));
            QCOMPARE(readFile(shared.target), kOld);
            const Node after = nodeOf(shared.target);
            QCOMPARE(after.ino, before.ino);
            QCOMPARE(after.modifiedNs, before.modifiedNs);
        } else {
            QCOMPARE(result.kind + result.message, QStringLiteral("ok"));
            QCOMPARE(readFile(shared.target), kNew);
        }
        QCOMPARE(entries(shared.folder), folderBefore);
    }
};

QTEST_GUILESS_MAIN(TestSaveSticky)
#include "tst_savesticky.moc"
