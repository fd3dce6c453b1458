#include "script/ScriptBuffer.h"
#include "script/ScriptError.h"
#include "storage/DiskFileStore.h"
#include "tests/storage/SaveFaultShim.h"
#include "tests/support/CannotRunHere.h"
#include "tests/support/MemoryTextStore.h"
#include "tests/support/PrivateMounts.h"
#include "tests/support/RunAsUser.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <poll.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// Before main, while the process is one thread: whatever the rows mount stays theirs.
const QString kPrivateMountsProblem = EnterPrivateMountNamespace();

// The saver, a colleague and the group they share; numeric, as CI has no such users.
constexpr uid_t kSaver = 2000;
constexpr gid_t kSaverGroup = 2000;
constexpr uid_t kColleague = 2001;
constexpr gid_t kShared = 100;
constexpr int kDeadlineMs = 10000;

const QByteArray kOld = QByteArray("D old line of the script\r\n").repeated(120);
const QByteArray kNew = QByteArray("T the new text, longer than a page\r\n").repeated(560);

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

struct Node
{
    bool exists = false;
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
    ino_t ino = 0;
    qint64 modifiedNs = 0;
};

Node nodeOf(const QString &path)
{
    struct stat info;
    if (::lstat(encoded(path).constData(), &info) != 0)
        return {};
    return {true,        info.st_uid,
            info.st_gid, info.st_mode,
            info.st_ino, qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

QMap<QByteArray, QByteArray> attributesOf(const QString &path)
{
    QMap<QByteArray, QByteArray> attributes;
    char names[4096];
    const ssize_t size = ::listxattr(encoded(path).constData(), names, sizeof names);
    for (const QByteArray &name : QByteArray(names, qMax<ssize_t>(size, 0)).split('\0')) {
        if (name.isEmpty())
            continue;
        char value[4096];
        const ssize_t got =
            ::getxattr(encoded(path).constData(), name.constData(), value, sizeof value);
        attributes.insert(name, QByteArray(value, qMax<ssize_t>(got, 0)));
    }
    return attributes;
}

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

void own(const QString &path, uid_t uid, gid_t gid, mode_t mode)
{
    QCOMPARE(::lchown(encoded(path).constData(), uid, gid), 0);
    if (!QFileInfo(path).isSymLink())
        QCOMPARE(::chmod(encoded(path).constData(), mode), 0);
}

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

// Which way the save must go for a file.
enum class Way { Replace, InPlace };

// Who saves: as root, an unprivileged user with a group of their own and one
// shared with a colleague; otherwise the current user alone.
bool isRoot()
{
    return ::geteuid() == 0;
}

TestUser saver()
{
    return isRoot() ? TestUser{kSaver, kSaverGroup, {kSaverGroup, kShared}} : CurrentUser();
}

// The folders and files of one situation.
struct Scene
{
    QString root;                     // the temporary folder everything lies in
    QString folder;                   // where the file's name lives
    QString stateFolder;              // $XDG_STATE_HOME/dorvale
    QString path;                     // what the user chose
    QString file;                     // the regular file a save writes
    QString otherName;                // the second hard link, if any
    QString link;                     // the symbolic link, if any
    QString unsupported;              // why this system cannot build the situation, if it cannot
    const char *unsupportedKind = ""; // the skip that would allow it (DORVALE_ALLOW_SKIP)

    // Every folder removable again.
    ~Scene()
    {
        if (folder.isEmpty())
            return;
        ::chmod(encoded(folder).constData(), 0755);
        const int fd = ::open(encoded(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int flags = 0;
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL)) {
            flags &= ~FS_APPEND_FL;
            ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        if (fd >= 0)
            ::close(fd);
    }
};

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

void secondHardLink(Scene &scene)
{
    scene.otherName = scene.folder + "/other.scr";
    QCOMPARE(::link(encoded(scene.file).constData(), encoded(scene.otherName).constData()), 0);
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

struct Situation
{
    const char *name;
    Way way;
    bool unprivileged;      // saved by the saver, not by root
    bool needsRoot;         // builds files of other owners and groups
    bool copyInStateFolder; // the folder allows no copy beside the file
    void (*setUp)(Scene &);
    mode_t lostByWriting = 0; // mode bits the system clears when the saver writes
};

void nothingMore(Scene &) {}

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

const Situation &plainOwnFile()
{
    static const Situation plain{"own file", Way::Replace, true, false, false, nothingMore};
    return plain;
}

const Situation &rootSaves()
{
    static const Situation byRoot{"root saves", Way::Replace, false, true, false, nothingMore};
    return byRoot;
}

// A row that needs root when the test is not root: failed, or skipped where allowed.
#define NEEDS_ROOT(why)                                                                            \
    do {                                                                                           \
        if (!isRoot())                                                                             \
            CANNOT_RUN_HERE("root", QStringLiteral("needs root: ") + (why) +                       \
                                        QStringLiteral("; run the suite as root, as CI does"));    \
    } while (false)

// Mounts need root and a mount namespace of the test's own, never the machine's.
#define NEEDS_PRIVATE_MOUNTS(kind, what)                                                           \
    do {                                                                                           \
        NEEDS_ROOT(QStringLiteral("mounts ") + (what));                                            \
        if (!kPrivateMountsProblem.isEmpty())                                                      \
            CANNOT_RUN_HERE(kind, QStringLiteral("mounts ") + (what) +                             \
                                      QStringLiteral(", but has ") + kPrivateMountsProblem);       \
    } while (false)

void build(const QString &root, const Situation &situation, Scene &scene)
{
    const TestUser who = saver();
    scene.root = root;
    QDir(root).mkpath("state/dorvale");
    if (isRoot())
        own(root, 0, 0, 0755);
    own(root + "/state", who.uid, who.gid, 0700);
    own(root + "/state/dorvale", who.uid, who.gid, 0700);
    scene.stateFolder = root + "/state/dorvale";
    scene.folder = root + "/scripts";
    QDir(root).mkdir("scripts");
    scene.file = scene.folder + "/s.scr";
    scene.path = scene.file;
    QVERIFY(writeTestFile(scene.file, kOld));
    own(scene.folder, who.uid, who.gid, 0755);
    own(scene.file, who.uid, who.gid, 0644);
    // A time long past, so that any write to the file shows.
    const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    QCOMPARE(::utimensat(AT_FDCWD, encoded(scene.file).constData(), past, 0), 0);
    situation.setUp(scene);
}

struct ChildResult
{
    bool returned = false; // within the deadline
    bool killed = false;
    QString kind;
    QString message;
    long bytesWritten = -1;  // to the file or its temporary file
    long copySyncsFirst = 0; // syncs of the old bytes' copy before the first write
    long folderSyncs = 0;
    long copyBytes = 0;
    mode_t createdModes = 0; // of every file the save made beside the file, together
};

// Runs the production save in a child as the saver, with a file-size limit
// and a fault armed; SIGXFSZ ignored as the editor's start-up sets it.
ChildResult saveInChild(const Situation &situation, const Scene &scene, const QByteArray &text,
                        SaveFaultPlan plan, rlim_t sizeLimit,
                        const std::function<bool()> &prepare = {})
{
    const auto save = [&] {
        if (prepare && !prepare())
            return QByteArray("0 0 0 0\ncould not prepare the child\n");
        qputenv("XDG_STATE_HOME", encoded(QFileInfo(scene.stateFolder).path()));
        // A desktop's usual umask: what a new file may have before its mode is set.
        ::umask(022);
        if (sizeLimit != RLIM_INFINITY) {
            const rlimit limit{sizeLimit, sizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        // The editor's start-up policy (app/Signals): a file-size limit fails the write.
        std::signal(SIGXFSZ, SIG_IGN);
        ArmSaveFault(encoded(QFileInfo(scene.file).path()).constData(), plan);
        QByteArray report = "ok\n";
        try {
            MemoryTextStore store(text);
            ScriptBuffer(store, DiskFileStore()).WriteTextToFile(scene.path);
        } catch (const EScriptError &e) {
            report = QByteArray(e.kind()) + '\n' + e.message().toUtf8();
        }
        report = QByteArray::number(qlonglong(SaveFaultBytesWritten())) + ' ' +
                 QByteArray::number(qlonglong(SaveFaultCopySyncsBeforeWrite())) + ' ' +
                 QByteArray::number(qlonglong(SaveFaultFolderSyncs())) + ' ' +
                 QByteArray::number(qlonglong(SaveFaultCopyBytes())) + ' ' +
                 QByteArray::number(qlonglong(SaveFaultCreatedModes())) + '\n' + report;
        ArmSaveFault("", {});
        return report;
    };
    const TestUser who = situation.unprivileged ? saver() : CurrentUser();
    const ChildRun run = RunAsUser(who, save, kDeadlineMs);
    ChildResult result;
    result.returned = run.ended && !run.dropFailed;
    result.killed = run.ended && run.signal == SIGKILL;
    QByteArray report = run.result;
    const qsizetype counted = report.indexOf('\n');
    if (counted > 0) {
        const QList<QByteArray> counts = report.left(counted).split(' ');
        result.bytesWritten = counts.value(0).toLong();
        result.copySyncsFirst = counts.value(1).toLong();
        result.folderSyncs = counts.value(2).toLong();
        result.copyBytes = counts.value(3).toLong();
        result.createdModes = mode_t(counts.value(4).toLong());
        report.remove(0, counted + 1);
    }
    const qsizetype split = report.indexOf('\n');
    result.kind = QString::fromUtf8(report.left(split));
    result.message = QString::fromUtf8(report.mid(split + 1));
    if (run.signal != 0 && !result.killed)
        result.kind = QStringLiteral("died with signal %1").arg(run.signal);
    if (run.dropFailed)
        result.kind = QStringLiteral("could not become the saver");
    return result;
}

// SavedNotSynced: the new text in place, its folder not synced, and the message says so.
// CopyLeft: the new text in place, the copy of the old one left, and the message names it.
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

// An exFAT stick: an image on a loop device, mounted through FUSE as a USB stick
// is on a desktop. No hard links there, no unnamed files, no rename flags. The
// loop device lets go of the image by itself once nothing holds it open, and the
// FUSE daemon ends with the test: a test that ends early leaves neither behind.
class ExfatStick
{
public:
    explicit ExfatStick(const QString &root) : m_mountPoint(root + "/stick")
    {
        const QString image = root + "/stick.img";
        QFile file(image);
        QDir().mkpath(m_mountPoint);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(32 << 20)) {
            m_problem = "cannot make the image";
            return;
        }
        file.close();
        if (!run("mkfs.exfat", {image})) {
            m_problem = "mkfs.exfat failed (exfatprogs missing?)";
            return;
        }
        m_loop = attachLoop(image, &m_device);
        if (m_loop < 0) {
            m_problemKind = "loop";
            m_problem = "no loop device (" + m_device + ")";
            m_device.clear();
            return;
        }
        // In the foreground (-d), so that it ends with the test.
        m_fuse.setStandardOutputFile(QProcess::nullDevice());
        m_fuse.setStandardErrorFile(QProcess::nullDevice());
        m_fuse.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        m_fuse.start("mount.exfat-fuse", {"-d", m_device, m_mountPoint});
        if (!m_fuse.waitForStarted(10000)) {
            m_problem = "mount.exfat-fuse is missing (exfat-fuse)";
            return;
        }
        QElapsedTimer clock;
        clock.start();
        while (!mounted() && m_fuse.state() == QProcess::Running && clock.elapsed() < 20000)
            QTest::qWait(20);
        if (!mounted()) {
            m_problemKind = "fuse";
            m_problem = "the stick did not mount through FUSE";
        }
    }
    ~ExfatStick()
    {
        if (mounted())
            ::umount2(encoded(m_mountPoint).constData(), 0);
        m_fuse.waitForFinished(5000);
        if (m_fuse.state() != QProcess::NotRunning)
            m_fuse.kill();
        m_fuse.waitForFinished(5000);
        // The last one to hold the device: it detaches as it closes.
        if (m_loop >= 0)
            ::close(m_loop);
    }
    QString problem() const { return m_problem; }
    // The skip that allows the problem; none where it is a fault of the set-up.
    const char *problemKind() const { return m_problemKind; }
    QString folder() const { return m_mountPoint; }

private:
    static bool run(const QString &program, const QStringList &arguments)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        return process.waitForFinished(20000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }
    // A free loop device on the image that detaches itself at its last close.
    static int attachLoop(const QString &image, QString *device)
    {
        const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        const int backing = ::open(encoded(image).constData(), O_RDWR | O_CLOEXEC);
        int attached = -1;
        *device = QString::fromLocal8Bit(std::strerror(errno));
        // Another run side by side may take the free one first: then the next.
        for (int attempt = 0; control >= 0 && backing >= 0 && attempt < 20; ++attempt) {
            const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
            if (number < 0)
                break;
            const QString path = QStringLiteral("/dev/loop%1").arg(number);
            const int loop = ::open(encoded(path).constData(), O_RDWR | O_CLOEXEC);
            loop_config config{};
            config.fd = quint32(backing);
            config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
            if (loop >= 0 && ::ioctl(loop, LOOP_CONFIGURE, &config) == 0) {
                *device = path;
                attached = loop;
                break;
            }
            const int error = errno;
            *device = path + ": " + QString::fromLocal8Bit(std::strerror(error));
            if (loop >= 0)
                ::close(loop);
            if (error != EBUSY)
                break;
        }
        if (backing >= 0)
            ::close(backing);
        if (control >= 0)
            ::close(control);
        return attached;
    }
    bool mounted() const
    {
        QFile mounts("/proc/self/mounts");
        return mounts.open(QIODevice::ReadOnly) &&
               mounts.readAll().contains(" " + encoded(m_mountPoint) + " fuseblk ");
    }

    QString m_mountPoint;
    QString m_device;
    QString m_problem;
    const char *m_problemKind = "";
    int m_loop = -1;
    QProcess m_fuse;
};

// The copies of old bytes a save left in a folder.
QStringList copiesIn(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("s.scr.alt-*")}, QDir::Files | QDir::Hidden);
}

} // namespace

Q_DECLARE_METATYPE(const Situation *)
Q_DECLARE_METATYPE(const Fault *)
Q_DECLARE_METATYPE(const StickyCase *)
Q_DECLARE_METATYPE(SaveFault)

class TestSaveFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!isRoot())
            qWarning("*** NOT ROOT: every row that builds files of other owners, mounts a file "
                     "system or makes a device node fails, or is skipped where "
                     "DORVALE_ALLOW_SKIP=root allows it; the rows of your own files run. Run as "
                     "root, as CI does, for the whole suite. ***");
    }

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

    // On overlayfs, opening a file of the lower layer for writing copies it up
    // to a new inode: a hard-linked file there saves the first time.
    void overlayLowerLayerLink()
    {
        NEEDS_PRIVATE_MOUNTS("overlay", QStringLiteral("an overlay"));
        QTemporaryDir root;
        QVERIFY(root.isValid());
        for (const char *folder : {"lower", "upper", "work", "merged"})
            QVERIFY(QDir(root.path()).mkdir(folder));
        const QString lower = root.path() + "/lower";
        QVERIFY(writeTestFile(lower + "/s.scr", kOld));
        QCOMPARE(::link(encoded(lower + "/s.scr").constData(),
                        encoded(lower + "/other.scr").constData()),
                 0);
        const QString merged = root.path() + "/merged";
        const QByteArray options = "lowerdir=" + encoded(lower) +
                                   ",upperdir=" + encoded(root.path() + "/upper") +
                                   ",workdir=" + encoded(root.path() + "/work");
        if (::mount("overlay", encoded(merged).constData(), "overlay", 0, options.constData()) != 0)
            CANNOT_RUN_HERE("overlay", QStringLiteral("no overlay mount here (%1)")
                                           .arg(QString::fromLocal8Bit(std::strerror(errno))));
        MountedAt overlay(encoded(merged));
        Scene scene;
        scene.stateFolder = root.path() + "/state/dorvale";
        QVERIFY(QDir().mkpath(scene.stateFolder));
        scene.path = scene.file = merged + "/s.scr";

        const ChildResult result =
            saveInChild(rootSaves(), scene, kNew, {FaultNone, 0, 0, 0}, RLIM_INFINITY);
        const QByteArray now = readFile(scene.file);
        const QStringList left = entries(merged);
        QCOMPARE(overlay.unmount(), 0);
        QVERIFY2(result.returned, "the save did not return in time");
        QCOMPARE(result.kind + result.message, QStringLiteral("ok"));
        QCOMPARE(now, kNew);
        QCOMPARE(left, (QStringList{"other.scr", "s.scr"}));
        QCOMPARE(readFile(lower + "/s.scr"), kOld);
    }

    // A hard-linked file of 2 GiB that holds little is rewritten in place at
    // the cost of what it holds: only its data is copied, its holes stay holes.
    void sparseHugeFile_data()
    {
        QTest::addColumn<bool>("saved");  // else a write fails one byte short
        QTest::addColumn<bool>("middle"); // data in the middle too, else a hole to the end
        QTest::newRow("no fault") << true << true;
        QTest::newRow("write fails one byte short") << false << true;
        QTest::newRow("write fails one byte short, a hole to the end") << false << false;
    }

    void sparseHugeFile()
    {
        QFETCH(bool, saved);
        QFETCH(bool, middle);
        const SaveFaultPlan plan = saved ? SaveFaultPlan{FaultNone, 0, 0, 0}
                                         : SaveFaultPlan{FaultWrite, kNew.size() - 1, EIO, 0};
        QTemporaryDir root;
        QVERIFY(root.isValid());
        Scene scene;
        const Situation &linked =
            *std::find_if(std::begin(kSituations), std::end(kSituations),
                          [](const Situation &where) { return where.setUp == secondHardLink; });
        build(root.path(), linked, scene);
        if (QTest::currentTestFailed())
            return;
        constexpr off_t kHuge = off_t(2) << 30;
        constexpr off_t kMiddle = off_t(1) << 30;
        {
            const int fd = ::open(encoded(scene.file).constData(), O_WRONLY | O_CLOEXEC);
            QVERIFY(fd >= 0);
            const bool made = ::ftruncate(fd, kHuge) == 0 &&
                              (!middle || ::pwrite(fd, kOld.constData(), size_t(kOld.size()),
                                                   kMiddle) == kOld.size());
            ::close(fd);
            QVERIFY(made);
        }

        const ChildResult result = saveInChild(linked, scene, kNew, plan, RLIM_INFINITY);
        QVERIFY2(result.returned, "the save did not return in time: the holes were copied");
        struct stat info;
        QCOMPARE(::stat(encoded(scene.file).constData(), &info), 0);
        // What the file holds (its two blocks of data), not what it measures.
        QVERIFY2(result.copyBytes >= (middle ? 2 : 1) * kOld.size() &&
                     result.copyBytes < (1L << 20),
                 qPrintable(QString::number(result.copyBytes)));
        if (saved) {
            QCOMPARE(result.kind + result.message, QStringLiteral("ok"));
            QCOMPARE(readFile(scene.file), kNew);
        } else {
            QCOMPARE(result.message, ErrorText::cannotWrite(scene.path));
            QCOMPARE(info.st_size, kHuge);
            QFile file(scene.file);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.read(kOld.size()), kOld);
            QVERIFY(file.seek(kOld.size()));
            QCOMPARE(file.read(kNew.size()), QByteArray(kNew.size(), '\0'));
            QVERIFY(file.seek(kMiddle));
            QCOMPARE(file.read(kOld.size()), middle ? kOld : QByteArray(kOld.size(), '\0'));
            // Still sparse: the holes were not filled in when the old bytes came back.
            QVERIFY2(qint64(info.st_blocks) * 512 < (qint64(1) << 24),
                     qPrintable(QString::number(qint64(info.st_blocks) * 512)));
        }
        QCOMPARE(nodeOf(scene.otherName).ino, info.st_ino);
        QVERIFY(copiesIn(scene.folder).isEmpty());
    }

    // What the shim plays, for real: a bind-mounted file, and no /proc.
    void realSystems_data()
    {
        QTest::addColumn<bool>("bindMount"); // else no /proc
        QTest::addColumn<bool>("existing");
        QTest::newRow("bind-mounted file") << true << true;
        QTest::newRow("no /proc, existing file") << false << true;
        QTest::newRow("no /proc, new file") << false << false;
    }

    void realSystems()
    {
        QFETCH(bool, bindMount);
        QFETCH(bool, existing);
        if (bindMount)
            NEEDS_PRIVATE_MOUNTS("bind", QStringLiteral("a file on a file"));
        else
            NEEDS_ROOT(QStringLiteral("takes /proc away in a mount namespace"));
        QTemporaryDir root;
        QVERIFY(root.isValid());
        Scene scene;
        build(root.path(), rootSaves(), scene);
        if (QTest::currentTestFailed())
            return;
        if (!existing)
            QVERIFY(QFile::remove(scene.file));
        const QString source = root.path() + "/source.scr";
        MountedAt bound(bindMount ? encoded(scene.file) : QByteArray());
        if (bindMount) {
            QVERIFY(writeTestFile(source, kOld));
            if (::mount(encoded(source).constData(), encoded(scene.file).constData(), nullptr,
                        MS_BIND, nullptr) != 0)
                CANNOT_RUN_HERE("bind", QStringLiteral("no bind mount here (%1)")
                                            .arg(QString::fromLocal8Bit(std::strerror(errno))));
        }
        const auto withoutProc = [] {
            return ::unshare(CLONE_NEWNS) == 0 &&
                   ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                   ::umount2("/proc", MNT_DETACH) == 0 && ::access("/proc/self/fd", F_OK) != 0;
        };
        const ChildResult result =
            saveInChild(rootSaves(), scene, kNew, {FaultNone, 0, 0, 0}, RLIM_INFINITY,
                        bindMount ? std::function<bool()>() : std::function<bool()>(withoutProc));
        const QByteArray now = readFile(scene.file);
        if (bindMount)
            QCOMPARE(bound.unmount(), 0);
        QVERIFY2(result.returned, "the save did not return in time");
        QCOMPARE(result.kind + result.message, QStringLiteral("ok"));
        QCOMPARE(now, kNew);
        if (bindMount)
            QCOMPARE(readFile(source), kNew);
        QCOMPARE(entries(scene.folder), QStringList{"s.scr"});
    }

    // Copies that an earlier, killed in-place save left beside the file: one
    // that holds exactly the text this save replaces goes, any other stays and
    // the box names it. Names that only look alike are left alone.
    void staleCopies_data()
    {
        QTest::addColumn<QByteArray>("staleText");
        QTest::addColumn<bool>("stays");
        QTest::newRow("holds the replaced text") << kOld << false;
        QTest::newRow("holds another text") << QByteArray("D an older text\r\n") << true;
    }

    void staleCopies()
    {
        QFETCH(QByteArray, staleText);
        QFETCH(bool, stays);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        Scene scene;
        const Situation &linked =
            *std::find_if(std::begin(kSituations), std::end(kSituations),
                          [](const Situation &where) { return where.setUp == secondHardLink; });
        build(root.path(), linked, scene);
        if (QTest::currentTestFailed())
            return;
        const QString stale = scene.folder + "/s.scr.alt-Ab3dE9";
        const QString lookalike = scene.folder + "/s.scr.alt-abc";
        for (const QString &path : {stale, lookalike}) {
            QVERIFY(writeTestFile(path, staleText));
            own(path, saver().uid, saver().gid, 0600);
        }

        const ChildResult result =
            saveInChild(linked, scene, kNew, {FaultNone, 0, 0, 0}, RLIM_INFINITY);
        QVERIFY2(result.returned, "the save did not return in time");
        QCOMPARE(readFile(scene.file), kNew);
        QVERIFY(QFileInfo::exists(lookalike));
        if (stays) {
            QCOMPARE(result.kind, QStringLiteral("EWriteError"));
            QCOMPARE(result.message, ErrorText::savedCopyLeft(scene.path, stale));
            QCOMPARE(readFile(stale), staleText);
        } else {
            QCOMPARE(result.kind + result.message, QStringLiteral("ok"));
            QVERIFY(!QFileInfo::exists(stale));
        }
        QCOMPARE(copiesIn(scene.folder).size(), stays ? 2 : 1);
    }

    // A save that fails after its new bytes are in place leaves them known as
    // this editor's: the next save asks no question about another writer.
    void failureAfterTheNewBytesKeepsThemKnown()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString path = root.filePath("s.scr");
        QVERIFY(writeTestFile(path, kOld));
        const DiskFileStore files;
        QCOMPARE(files.readWholeFile(path, 1 << 20), kOld);
        ArmSaveFault(encoded(root.path()).constData(), {FaultFolderSync, 0, EIO, 1});
        QString message;
        try {
            files.saveWholeFile(path, kNew);
        } catch (const EWriteError &e) {
            message = e.message();
        }
        ArmSaveFault("", {});
        QCOMPARE(message, ErrorText::savedNotOnDisk(path));
        QCOMPARE(readFile(path), kNew);
        QVERIFY(!files.changedOnDisk(path));
        QVERIFY(writeTestFile(path, "D another writer\r\n"));
        QVERIFY(files.changedOnDisk(path));
    }

    // A real exFAT stick: a new file, an existing file, and a kill midway.
    void exfatStick_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::addColumn<bool>("killed");
        QTest::newRow("new file") << false << false;
        QTest::newRow("existing file") << true << false;
        QTest::newRow("new file, killed while writing") << false << true;
        QTest::newRow("existing file, killed while writing") << true << true;
    }

    void exfatStick()
    {
        QFETCH(bool, existing);
        QFETCH(bool, killed);
        NEEDS_PRIVATE_MOUNTS("fuse", QStringLiteral("an exFAT image through FUSE"));
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const ExfatStick stick(root.path());
        if (!stick.problem().isEmpty() && !*stick.problemKind())
            QFAIL(qPrintable("no exFAT stick: " + stick.problem()));
        if (!stick.problem().isEmpty())
            CANNOT_RUN_HERE(stick.problemKind(), "no exFAT stick here: " + stick.problem());
        Scene scene;
        scene.stateFolder = root.path() + "/state/dorvale";
        QVERIFY(QDir().mkpath(scene.stateFolder));
        scene.path = scene.file = stick.folder() + "/s.scr";
        if (existing)
            QVERIFY(writeTestFile(scene.file, kOld));

        const SaveFaultPlan plan =
            killed ? SaveFaultPlan{KillInWrite, 4096, 0, 0} : SaveFaultPlan{FaultNone, 0, 0, 0};
        const ChildResult result = saveInChild(rootSaves(), scene, kNew, plan, RLIM_INFINITY);
        QVERIFY2(result.returned, "the save did not return in time");
        const QByteArray now = readFile(scene.file);
        const QStringList left = entries(stick.folder());
        if (!killed) {
            QCOMPARE(result.kind + result.message, QStringLiteral("ok"));
            QCOMPARE(now, kNew);
            QCOMPARE(left, QStringList{"s.scr"});
            return;
        }
        QVERIFY2(result.killed, qPrintable(result.kind + result.message));
        // The stick holds the old text or none; a temporary file may stay, never a mix.
        if (existing)
            QCOMPARE(now, kOld);
        else
            QVERIFY(!left.contains("s.scr"));
        for (const QString &name : left)
            QVERIFY2(name == "s.scr" || name.startsWith(".s.scr."), qPrintable(name));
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

    // Nothing that is not a regular file is opened for writing, so a FIFO
    // without a reader cannot block and a device node is never replaced.
    void specialTargets_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("lockedFolder");
        for (const char *kind : {"fifo", "device", "link to /dev/null", "folder", "socket",
                                 "link to a folder", "link to a folder, with a slash"}) {
            QTest::addRow("%s, writable folder", kind) << QString::fromLatin1(kind) << false;
            QTest::addRow("%s, folder that allows no new file", kind)
                << QString::fromLatin1(kind) << true;
        }
    }

    void specialTargets()
    {
        QFETCH(QString, kind);
        QFETCH(bool, lockedFolder);
        if (kind == "device")
            NEEDS_ROOT(QStringLiteral("only root makes a device node"));
        QTemporaryDir root;
        QVERIFY(root.isValid());
        Scene scene;
        build(root.path(), plainOwnFile(), scene);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(QFile::remove(scene.file));
        const QByteArray target = encoded(scene.path);
        if (kind == "fifo") {
            QCOMPARE(::mkfifo(target.constData(), 0666), 0);
        } else if (kind == "device") {
            QCOMPARE(::mknod(target.constData(), S_IFCHR | 0666, makedev(1, 3)), 0);
        } else if (kind == "link to /dev/null") {
            QCOMPARE(::symlink("/dev/null", target.constData()), 0);
        } else if (kind == "folder") {
            QCOMPARE(::mkdir(target.constData(), 0777), 0);
        } else if (kind.startsWith("link to a folder")) {
            QVERIFY(QDir(scene.folder).mkdir("sub"));
            QCOMPARE(::chmod(encoded(scene.folder + "/sub").constData(), 0777), 0);
            QCOMPARE(::symlink(kind.endsWith("slash") ? "sub/" : "sub", target.constData()), 0);
        } else {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            QVERIFY(size_t(target.size()) < sizeof address.sun_path);
            std::memcpy(address.sun_path, target.constData(), size_t(target.size()));
            QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
            ::close(fd);
        }
        // Writable by the saver: only the kind of file may stop the save.
        if (!kind.startsWith("link to"))
            QCOMPARE(::chmod(target.constData(), 0666), 0);
        if (lockedFolder && isRoot())
            own(scene.folder, 0, 0, 0755);
        else if (lockedFolder)
            own(scene.folder, saver().uid, saver().gid, 0555);
        scene.file = scene.path;
        const Node before = nodeOf(scene.path);
        const QStringList folderBefore = entries(scene.folder);
        // Whether the node itself was opened for writing at all.
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(watch >= 0);
        if (kind == "fifo" || kind == "device")
            QVERIFY(::inotify_add_watch(watch, target.constData(), IN_CLOSE_WRITE) >= 0);

        const ChildResult result =
            saveInChild(plainOwnFile(), scene, kNew, {FaultNone, 0, 0, 0}, RLIM_INFINITY);
        char event[4096];
        const ssize_t events = ::read(watch, event, sizeof event);
        ::close(watch);
        QVERIFY2(events < 0, "the special file was opened for writing");
        QVERIFY2(result.returned, "the save blocked");
        QCOMPARE(result.kind, QStringLiteral("EFCreateError"));
        QCOMPARE(result.message, ErrorText::cannotCreate(scene.path));
        const Node after = nodeOf(scene.path);
        QCOMPARE(after.ino, before.ino);
        QCOMPARE(after.mode, before.mode);
        QCOMPARE(entries(scene.folder), folderBefore);
        QCOMPARE(entries(scene.folder + "/sub"), QStringList());
        QCOMPARE(nodeOf(QStringLiteral("/dev/null")).mode & S_IFMT, mode_t(S_IFCHR));
    }
};

QTEST_GUILESS_MAIN(TestSaveFaults)
#include "tst_savefaults.moc"
