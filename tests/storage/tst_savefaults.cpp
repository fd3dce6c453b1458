// Every way of saving under every fault the shim plays: the old bytes or the new
// ones in place, never a mix, the file's owner, mode, ACL and links kept, nothing
// left behind and nothing opened to anyone the file keeps out.
#include "tests/storage/SaveScene.h"
#include <QTemporaryDir>

namespace {

// An ACL granting the colleague read and write, in the kernel's xattr form.
QByteArray aclForColleague()
{
    struct Entry
    {
        quint16 tag, perm;
        quint32 id;
    };
    const quint32 none = 0xFFFFFFFF;
    const Entry list[] = {
        {0x01, 6, none}, {0x02, 6, kColleague}, {0x04, 4, none}, {0x10, 6, none}, {0x20, 4, none}};
    QByteArray acl;
    const quint32 version = 2;
    acl.append(reinterpret_cast<const char *>(&version), 4);
    for (const Entry &e : list) {
        acl.append(reinterpret_cast<const char *>(&e.tag), 2);
        acl.append(reinterpret_cast<const char *>(&e.perm), 2);
        acl.append(reinterpret_cast<const char *>(&e.id), 4);
    }
    return acl;
}

void setXattr(const QString &path, const char *name, const QByteArray &value)
{
    if (::setxattr(encoded(path).constData(), name, value.constData(), size_t(value.size()), 0) !=
        0)
        QVERIFY2(errno == EOPNOTSUPP, std::strerror(errno));
}

// Attributes and an ACL that the new file must carry, where the file system has them.
void ownFileWithAttributes(Scene &scene)
{
    setXattr(scene.file, "user.note", "kept");
    setXattr(scene.file, "system.posix_acl_access", aclForColleague());
}

// A new file here picks up the colleague's entry, which the old file never had.
void folderWithDefaultAcl(Scene &scene)
{
    QByteArray attributes(4096, '\0');
    QCOMPARE(::getxattr(encoded(scene.file).constData(), "system.posix_acl_access",
                        attributes.data(), size_t(attributes.size())),
             ssize_t(-1));
    if (::setxattr(encoded(scene.folder).constData(), "system.posix_acl_default",
                   aclForColleague().constData(), size_t(aclForColleague().size()), 0) != 0) {
        scene.unsupported = QStringLiteral("this file system has no ACLs (%1)")
                                .arg(QString::fromLocal8Bit(std::strerror(errno)));
        scene.unsupportedKind = "acl";
        return;
    }
    // A file made here now gets the colleague's entry: the set-up is real.
    const QString probe = scene.folder + "/probe";
    QVERIFY(writeTestFile(probe, "x"));
    QVERIFY(attributesOf(probe).contains("system.posix_acl_access"));
    QVERIFY(QFile::remove(probe));
}

void folderThatAllowsNoNewFile(Scene &scene)
{
    if (isRoot())
        own(scene.folder, 0, 0, 0755);
    else
        own(scene.folder, saver().uid, saver().gid, 0555);
    own(scene.file, saver().uid, saver().gid, 0664);
}

// Only its owner may read it: neither its new text nor a copy of its old one
// may ever be open to anyone else, not even for a moment.
void privateFile(Scene &scene)
{
    own(scene.file, saver().uid, saver().gid, 0600);
}

void privateFileWithSecondHardLink(Scene &scene)
{
    privateFile(scene);
    secondHardLink(scene);
}

// A colleague's file that their group may not read, in the colleague's folder.
void usersPrivateFileWithSecondHardLinkSavedByRoot(Scene &scene)
{
    own(scene.folder, kColleague, kColleague, 0755);
    own(scene.file, kColleague, kShared, 0600);
    secondHardLink(scene);
}

void sharedThroughItsGroup(Scene &scene)
{
    own(scene.file, kSaver, kShared, 0664);
}

void fileOfAnotherOwner(Scene &scene)
{
    own(scene.file, kColleague, kShared, 0664);
}

void throughSymbolicLink(Scene &scene)
{
    QDir(scene.root).mkdir("real");
    own(scene.root + "/real", saver().uid, saver().gid, 0755);
    QVERIFY(QFile::rename(scene.file, scene.root + "/real/s.scr"));
    scene.file = scene.root + "/real/s.scr";
    own(scene.file, saver().uid, isRoot() ? kShared : saver().gid, 0640);
    scene.link = scene.path;
    QCOMPARE(::symlink("../real/s.scr", encoded(scene.link).constData()), 0);
}

void usersFileSavedByRoot(Scene &scene)
{
    own(scene.folder, kColleague, kColleague, 0755);
    own(scene.file, kColleague, kColleague, 0640);
}

int inodeFlagsOf(const QString &path)
{
    const int fd = ::open(encoded(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    int flags = -1;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0)
        flags = -1;
    if (fd >= 0)
        ::close(fd);
    return flags;
}

// chattr +d +A: no dump, no access times; the owner may set them.
void ownFileWithInodeFlags(Scene &scene)
{
    const int fd = ::open(encoded(scene.file).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    int flags = 0;
    const bool set =
        ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
        ((flags |= FS_NODUMP_FL | FS_NOATIME_FL), ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    const int error = errno;
    ::close(fd);
    if (!set) {
        scene.unsupported = QStringLiteral("this file system has no inode flags (%1)")
                                .arg(QString::fromLocal8Bit(std::strerror(error)));
        scene.unsupportedKind = "chattr";
    }
}

// Write and search, but no read: the folder opens only as a path.
void folderWithoutRead(Scene &scene)
{
    own(scene.folder, saver().uid, saver().gid, 0300);
}

// What only root may set: a file capability and a trusted.* attribute.
void capabilityAndTrustedAttribute(Scene &scene)
{
    own(scene.folder, kColleague, kColleague, 0755);
    own(scene.file, kColleague, kColleague, 0750);
    const quint32 capability[5] = {0x02000001, 1u << 10, 0, 0, 0}; // cap_net_bind_service+ep
    setXattr(scene.file, "security.capability",
             QByteArray(reinterpret_cast<const char *>(capability), sizeof capability));
    setXattr(scene.file, "trusted.note", "kept");
}

void ownSetUidFile(Scene &scene)
{
    own(scene.file, saver().uid, saver().gid, 04755);
}

// chattr +a: names can be added to the folder, never removed or replaced.
void appendOnlyFolder(Scene &scene)
{
    const int fd = ::open(encoded(scene.folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    int flags = 0;
    const bool set = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                     ((flags |= FS_APPEND_FL), ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    const int error = errno;
    ::close(fd);
    if (!set) {
        scene.unsupported = QStringLiteral("this file system has no append-only flag (%1)")
                                .arg(QString::fromLocal8Bit(std::strerror(error)));
        scene.unsupportedKind = "chattr";
    }
}

// Set-gid in a set-gid folder of a group the saver is not in: a new file gets
// the group, but the system takes its set-gid bit away, silently, so only the
// check of what the new file became sends the save in place. (Writing the
// file in place takes the bit away too, as for any writer outside the group.)
void setGidOfAnotherGroup(Scene &scene)
{
    own(scene.folder, kSaver, kColleague, 02775);
    own(scene.file, kSaver, kColleague, 02664);
}

const Situation kSituations[] = {
    {"own file in a writable folder", Way::Replace, true, false, false, ownFileWithAttributes},
    {"folder that allows no new file", Way::InPlace, true, false, true, folderThatAllowsNoNewFile},
    {"second hard link", Way::InPlace, true, false, false, secondHardLink},
    {"file shared through its group", Way::Replace, true, true, false, sharedThroughItsGroup},
    {"file of another owner", Way::InPlace, true, true, false, fileOfAnotherOwner},
    {"through a symbolic link", Way::Replace, true, false, false, throughSymbolicLink},
    {"root saves a user's file", Way::Replace, false, true, false, usersFileSavedByRoot},
    {"own folder with a default ACL", Way::Replace, true, false, false, folderWithDefaultAcl},
    {"own file with chattr +d +A", Way::Replace, true, false, false, ownFileWithInodeFlags},
    {"own set-uid file", Way::Replace, true, false, false, ownSetUidFile},
    {"root saves a file with a capability and a trusted attribute", Way::Replace, false, true,
     false, capabilityAndTrustedAttribute},
    {"folder the saver may write but not read", Way::Replace, true, false, false,
     folderWithoutRead},
    {"folder with chattr +a", Way::InPlace, true, true, true, appendOnlyFolder},
    {"set-gid file, group not the saver's", Way::InPlace, true, true, false, setGidOfAnotherGroup,
     S_ISGID},
    {"private file", Way::Replace, true, false, false, privateFile},
    {"private file, second hard link", Way::InPlace, true, false, false,
     privateFileWithSecondHardLink},
    {"root saves a user's private file, second hard link", Way::InPlace, false, true, false,
     usersPrivateFileWithSecondHardLinkSavedByRoot},
};

enum class Expect { New, Old, KeptCopy, Killed, SavedNotSynced, CopyLeft };

struct Fault
{
    const char *name;
    SaveFaultPlan plan;
    rlim_t sizeLimit;
    Expect replaced; // when the file is replaced
    Expect inPlace;  // when it is rewritten in place
    // Met before the first byte of the file changes, also in place.
    bool beforeAnyChange = false;
};

const long kLength = kNew.size();
const Fault kFaults[] = {
    {"no fault", {FaultNone, 0, 0, 0}, RLIM_INFINITY, Expect::New, Expect::New},
    {"write fails at once", {FaultWrite, 0, EIO, 0}, RLIM_INFINITY, Expect::Old, Expect::Old},
    {"write fails after 1 byte", {FaultWrite, 1, EIO, 0}, RLIM_INFINITY, Expect::Old, Expect::Old},
    {"write fails after 4095 bytes",
     {FaultWrite, 4095, EIO, 0},
     RLIM_INFINITY,
     Expect::Old,
     Expect::Old},
    {"write fails after 4096 bytes",
     {FaultWrite, 4096, EIO, 0},
     RLIM_INFINITY,
     Expect::Old,
     Expect::Old},
    {"write fails one byte short",
     {FaultWrite, kLength - 1, EIO, 0},
     RLIM_INFINITY,
     Expect::Old,
     Expect::Old},
    {"disk full", {FaultWrite, 4096, ENOSPC, 0}, RLIM_INFINITY, Expect::Old, Expect::Old},
    {"disk keeps failing",
     {FaultWrite, 4096, EIO, 1},
     RLIM_INFINITY,
     Expect::Old,
     Expect::KeptCopy},
    {"fsync fails", {FaultFsync, 0, EIO, 1}, RLIM_INFINITY, Expect::Old, Expect::KeptCopy},
    {"close fails", {FaultClose, 0, EIO, 0}, RLIM_INFINITY, Expect::Old, Expect::Old},
    {"file-size limit", {FaultNone, 0, 0, 0}, rlim_t(kLength / 2), Expect::Old, Expect::Old, true},
    {"killed while writing",
     {KillInWrite, 4096, 0, 0},
     RLIM_INFINITY,
     Expect::Killed,
     Expect::Killed},
    {"killed at fsync", {KillAtFsync, 0, 0, 0}, RLIM_INFINITY, Expect::Killed, Expect::Killed},
    {"killed at link", {KillAtLink, 0, 0, 0}, RLIM_INFINITY, Expect::Killed, Expect::New},
    {"killed at truncate", {KillAtTruncate, 0, 0, 0}, RLIM_INFINITY, Expect::New, Expect::Killed},
    {"killed at folder sync",
     {KillAtFolderSync, 0, 0, 0},
     RLIM_INFINITY,
     Expect::Killed,
     Expect::Killed},
    {"folder sync fails",
     {FaultFolderSync, 0, EIO, 1},
     RLIM_INFINITY,
     Expect::SavedNotSynced,
     Expect::Old},
    {"disk full beside the file",
     {CopyBesideFull, 0, 0, 0},
     RLIM_INFINITY,
     Expect::New,
     Expect::New},
    {"no /proc (a sandbox)", {NoProc, 0, 0, 0}, RLIM_INFINITY, Expect::New, Expect::New},
    {"copy cannot be removed", {CopyStays, 0, 0, 0}, RLIM_INFINITY, Expect::New, Expect::CopyLeft},
    {"rename refused (bind mount)", {RenameBusy, 0, 0, 0}, RLIM_INFINITY, Expect::New, Expect::New},
    {"no hard links (FAT)", {NoHardLinks, 0, 0, 0}, RLIM_INFINITY, Expect::New, Expect::New},
    {"no hard links, no rename flags",
     {NoRenameFlags, 0, 0, 0},
     RLIM_INFINITY,
     Expect::New,
     Expect::New},
    {"disk full while reserving",
     {FaultReserve, 0, ENOSPC, 0},
     RLIM_INFINITY,
     Expect::New,
     Expect::Old,
     true},
};

// Who can read a copy of old bytes left beside the file: its owner (a colleague
// whose file it was, too) and, where the file let its group read, the group;
// never a stranger. Its mode lets in nobody whom the file's own keeps out; only
// root can be those users and try, else `triedAsUsers` is cleared.
void checkCopyReaders(const QString &copy, const Node &file, bool *triedAsUsers)
{
    QCOMPARE(nodeOf(copy).mode & 0077 & ~(file.mode & 0044), mode_t(0));
    if (!isRoot()) {
        *triedAsUsers = false;
        return;
    }
    const auto reads = [&](const TestUser &user) {
        return RunAsUser(user,
                         [&] {
                             QFile readable(copy);
                             return readable.open(QIODevice::ReadOnly) ? QByteArray("yes") : "no";
                         })
            .result;
    };
    QCOMPARE(reads({file.uid, file.gid, {file.gid}}), QByteArray("yes"));
    QCOMPARE(reads({2002, 2002, {}}), QByteArray("no"));
    QCOMPARE(reads({2002, 2002, {file.gid}}), QByteArray(file.mode & S_IRGRP ? "yes" : "no"));
}

} // namespace

Q_DECLARE_METATYPE(const Situation *)
Q_DECLARE_METATYPE(const Fault *)
Q_DECLARE_METATYPE(SaveFault)

class TestSaveFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { WarnWhenNotRoot(); }

    void faults_data()
    {
        QTest::addColumn<const Situation *>("where");
        QTest::addColumn<const Fault *>("what");
        for (const Situation &where : kSituations) {
            for (const Fault &what : kFaults)
                QTest::addRow("%s, %s", what.name, where.name) << &where << &what;
        }
    }
    void faults()
    {
        QFETCH(const Situation *, where);
        QFETCH(const Fault *, what);
        if (where->needsRoot)
            NEEDS_ROOT(QStringLiteral("builds files of other owners and groups"));
        QTemporaryDir root;
        QVERIFY(root.isValid());
        Scene scene;
        build(root.path(), *where, scene);
        if (QTest::currentTestFailed())
            return;
        if (!scene.unsupported.isEmpty())
            CANNOT_RUN_HERE(scene.unsupportedKind, scene.unsupported);
        const Node before = nodeOf(scene.file);
        const auto attributes = attributesOf(scene.file);
        const int flags = inodeFlagsOf(scene.file);
        const QStringList folderBefore = entries(scene.folder);
        const QStringList fileFolderBefore = entries(QFileInfo(scene.file).path());
        const QStringList stateBefore = entries(scene.stateFolder);

        const ChildResult result = saveInChild(*where, scene, kNew, what->plan, what->sizeLimit);
        QVERIFY2(result.returned, "the save did not return in time");

        const Expect expect = where->way == Way::Replace ? what->replaced : what->inPlace;
        const QByteArray now = readFile(scene.file);
        const QString copyFolder =
            where->copyInStateFolder ? scene.stateFolder : QFileInfo(scene.file).path();
        const QStringList copies = copiesIn(copyFolder);
        const QString writeError = ErrorText::cannotWrite(scene.path);
        bool readersTried = true;
        switch (expect) {
        case Expect::New:
            QCOMPARE(result.kind + result.message, QStringLiteral("ok"));
            QCOMPARE(now, kNew);
            QVERIFY(copies.isEmpty());
            // The new name, or the copy's and then its removal, is on disk.
            QVERIFY(result.folderSyncs >= (where->way == Way::InPlace ? 2 : 1));
            break;
        case Expect::Old:
            QCOMPARE(result.kind, QStringLiteral("EWriteError"));
            QCOMPARE(result.message, writeError);
            QCOMPARE(now, kOld);
            QVERIFY(copies.isEmpty());
            break;
        case Expect::SavedNotSynced:
            QCOMPARE(result.kind, QStringLiteral("EWriteError"));
            QCOMPARE(result.message, ErrorText::savedNotOnDisk(scene.path));
            QCOMPARE(now, kNew);
            QVERIFY(copies.isEmpty());
            break;
        case Expect::CopyLeft: {
            QCOMPARE(result.kind, QStringLiteral("EWriteError"));
            QCOMPARE(now, kNew);
            QCOMPARE(copies.size(), 1);
            const QString copy = copyFolder + '/' + copies.first();
            QCOMPARE(result.message, ErrorText::savedCopyLeft(scene.path, copy));
            QCOMPARE(readFile(copy), kOld);
            if (!where->copyInStateFolder)
                checkCopyReaders(copy, before, &readersTried);
            QVERIFY(::unlink(encoded(copy).constData()) == 0);
            break;
        }
        case Expect::KeptCopy: {
            QCOMPARE(result.kind, QStringLiteral("EWriteError"));
            QCOMPARE(copies.size(), 1);
            const QString copy = copyFolder + '/' + copies.first();
            QCOMPARE(result.message, ErrorText::cannotWriteKeptCopy(scene.path, copy));
            QCOMPARE(readFile(copy), kOld);
            QCOMPARE(nodeOf(copy).mode & 0007, mode_t(0));
            if (!where->copyInStateFolder)
                checkCopyReaders(copy, before, &readersTried);
            QVERIFY(::unlink(encoded(copy).constData()) == 0);
            break;
        }
        case Expect::Killed:
            QVERIFY2(result.killed, qPrintable(result.kind + result.message));
            if (where->way == Way::InPlace) {
                // What the user recovers: the copy holds exactly the old bytes.
                QCOMPARE(copies.size(), 1);
                const QString copy = copyFolder + '/' + copies.first();
                QCOMPARE(readFile(copy), kOld);
                if (!where->copyInStateFolder)
                    checkCopyReaders(copy, before, &readersTried);
                QVERIFY(::unlink(encoded(copy).constData()) == 0);
                QVERIFY(now == kOld || now == kNew || now.startsWith(kNew.left(4096)));
            } else {
                QVERIFY2(now == kOld || now == kNew, "neither the old nor the new text");
                QVERIFY(copies.isEmpty());
            }
            break;
        }

        // The file is what it was, whatever the outcome.
        const Node after = nodeOf(scene.file);
        QVERIFY(after.exists && S_ISREG(after.mode));
        QCOMPARE(after.uid, before.uid);
        QCOMPARE(after.gid, before.gid);
        // Or without the bits the system clears as soon as the saver writes.
        if ((after.mode & 07777) != (before.mode & 07777))
            QCOMPARE(after.mode & 07777, before.mode & 07777 & ~where->lostByWriting);
        QCOMPARE(attributesOf(scene.file), attributes);
        QCOMPARE(inodeFlagsOf(scene.file), flags);
        if (where->way == Way::InPlace || now == kOld)
            QCOMPARE(after.ino, before.ino);
        if (expect == Expect::Old && where->way == Way::Replace)
            QCOMPARE(after.modifiedNs, before.modifiedNs);
        if (where->way == Way::InPlace && what->beforeAnyChange)
            QCOMPARE(result.bytesWritten, 0L);
        // The old bytes were on disk before the first of them changed.
        if (where->way == Way::InPlace && result.bytesWritten > 0)
            QVERIFY2(result.copySyncsFirst > 0, "the copy of the old bytes was not synced first");
        if (!scene.otherName.isEmpty()) {
            QCOMPARE(nodeOf(scene.otherName).ino, before.ino);
            QCOMPARE(readFile(scene.otherName), now);
        }
        if (!scene.link.isEmpty()) {
            QVERIFY(QFileInfo(scene.link).isSymLink());
            QCOMPARE(QFile::symLinkTarget(scene.link), QFileInfo(scene.file).absoluteFilePath());
        }
        // Nothing made on the way, a temporary file or a copy, lets in anyone
        // whom the file's mode keeps out.
        QCOMPARE(result.createdModes & 0077 & ~(before.mode & 0077), mode_t(0));
        // Nothing left behind.
        QCOMPARE(entries(scene.folder), folderBefore);
        QCOMPARE(entries(QFileInfo(scene.file).path()), fileFolderBefore);
        QCOMPARE(entries(scene.stateFolder), stateBefore);
        if (!readersTried && !QTest::currentTestFailed())
            NEEDS_ROOT(QStringLiteral("tries who may read the copy of old bytes as its owner, "
                                      "its group and a stranger"));
    }
    // A shorter text leaves no tail of the old one, whichever way the save goes.
    void shorterText_data()
    {
        QTest::addColumn<const Situation *>("where");
        for (const Situation &where : kSituations)
            QTest::addRow("%s", where.name) << &where;
    }
    void shorterText()
    {
        QFETCH(const Situation *, where);
        if (where->needsRoot)
            NEEDS_ROOT(QStringLiteral("builds files of other owners and groups"));
        QTemporaryDir root;
        QVERIFY(root.isValid());
        Scene scene;
        build(root.path(), *where, scene);
        if (QTest::currentTestFailed())
            return;
        if (!scene.unsupported.isEmpty())
            CANNOT_RUN_HERE(scene.unsupportedKind, scene.unsupported);
        const QByteArray shorter = kOld.left(kOld.size() / 3);
        const Node before = nodeOf(scene.file);

        const ChildResult result =
            saveInChild(*where, scene, shorter, {FaultNone, 0, 0, 0}, RLIM_INFINITY);
        QVERIFY2(result.returned, "the save did not return in time");
        QCOMPARE(result.kind + result.message, QStringLiteral("ok"));
        QCOMPARE(readFile(scene.file), shorter);
        if (where->way == Way::InPlace)
            QCOMPARE(nodeOf(scene.file).ino, before.ino);
        if (!scene.otherName.isEmpty())
            QCOMPARE(readFile(scene.otherName), shorter);
    }
    // A new file appears whole or not at all.
    void newFile_data()
    {
        QTest::addColumn<const Fault *>("fault");
        for (const Fault &what : kFaults)
            QTest::addRow("%s", what.name) << &what;
    }
    void newFile()
    {
        QFETCH(const Fault *, fault);
        const Fault &what = *fault;
        QTemporaryDir root;
        QVERIFY(root.isValid());
        Scene scene;
        build(root.path(), plainOwnFile(), scene);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(QFile::remove(scene.file));

        const ChildResult result =
            saveInChild(plainOwnFile(), scene, kNew, what.plan, what.sizeLimit);
        QVERIFY2(result.returned, "the save did not return in time");
        const QStringList left = entries(scene.folder);
        switch (what.replaced) {
        case Expect::New:
            QCOMPARE(result.kind + result.message, QStringLiteral("ok"));
            QCOMPARE(readFile(scene.file), kNew);
            QCOMPARE(nodeOf(scene.file).uid, saver().uid);
            break;
        case Expect::SavedNotSynced:
            QCOMPARE(result.kind, QStringLiteral("EWriteError"));
            QCOMPARE(result.message, ErrorText::savedNotOnDisk(scene.path));
            QCOMPARE(readFile(scene.file), kNew);
            break;
        case Expect::Old:
        case Expect::KeptCopy:
            QCOMPARE(result.kind, QStringLiteral("EWriteError"));
            QCOMPARE(result.message, ErrorText::cannotWrite(scene.path));
            QCOMPARE(left, QStringList());
            break;
        case Expect::CopyLeft:
            QFAIL("a new file has no copy of old bytes");
        case Expect::Killed:
            QVERIFY2(result.killed, qPrintable(result.kind + result.message));
            QVERIFY(left.isEmpty() ||
                    (left == QStringList{"s.scr"} && readFile(scene.file) == kNew));
            break;
        }
        QVERIFY(left.isEmpty() || left == QStringList{"s.scr"});
    }
    // A name that another program takes while the new file is written is not
    // overwritten, also where the file system has no hard links to give it.
    void newFileNameTakenMeanwhile_data()
    {
        QTest::addColumn<SaveFault>("fault");
        QTest::newRow("hard links") << NameTakenAtLink;
        QTest::newRow("no hard links (FAT)") << NameTakenNoHardLinks;
        QTest::newRow("no hard links, no rename flags") << NameTakenNoRenameFlags;
    }
    void newFileNameTakenMeanwhile()
    {
        QFETCH(SaveFault, fault);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        Scene scene;
        build(root.path(), plainOwnFile(), scene);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(QFile::remove(scene.file));

        const ChildResult result =
            saveInChild(plainOwnFile(), scene, kNew, {fault, 0, 0, 0}, RLIM_INFINITY);
        QVERIFY2(result.returned, "the save did not return in time");
        QCOMPARE(result.kind, QStringLiteral("EWriteError"));
        QCOMPARE(result.message, ErrorText::cannotWrite(scene.path));
        QCOMPARE(readFile(scene.file), QByteArray("theirs\n"));
        QCOMPARE(entries(scene.folder), QStringList{"s.scr"});
    }
};

QTEST_GUILESS_MAIN(TestSaveFaults)
#include "tst_savefaults.moc"
