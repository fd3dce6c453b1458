#pragma once

// The save as the fault rows run it: a scene of folders and files built for one
// situation (who owns what, with which mode), and the production save run on it
// in a child process as the saver, with a fault of the shim armed.
#include "script/ScriptBuffer.h"
#include "script/ScriptError.h"
#include "storage/DiskFileStore.h"
#include "tests/storage/SaveFaultShim.h"
#include "tests/support/CannotRunHere.h"
#include "tests/support/MemoryTextStore.h"
#include "tests/support/RunAsUser.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTest>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

// The saver, a colleague and the group they share; numeric, as CI has no such users.
constexpr uid_t kSaver = 2000;
constexpr gid_t kSaverGroup = 2000;
constexpr uid_t kColleague = 2001;
constexpr gid_t kShared = 100;
constexpr int kDeadlineMs = 10000;

inline const QByteArray kOld = QByteArray("D old line of the script\r\n").repeated(120);
inline const QByteArray kNew = QByteArray("T the new text, longer than a page\r\n").repeated(560);

inline QByteArray encoded(const QString &path)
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

inline Node nodeOf(const QString &path)
{
    struct stat info;
    if (::lstat(encoded(path).constData(), &info) != 0)
        return {};
    return {true,        info.st_uid,
            info.st_gid, info.st_mode,
            info.st_ino, qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

inline QMap<QByteArray, QByteArray> attributesOf(const QString &path)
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

inline QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

inline void own(const QString &path, uid_t uid, gid_t gid, mode_t mode)
{
    QCOMPARE(::lchown(encoded(path).constData(), uid, gid), 0);
    if (!QFileInfo(path).isSymLink())
        QCOMPARE(::chmod(encoded(path).constData(), mode), 0);
}

// Which way the save must go for a file.
enum class Way { Replace, InPlace };

// Who saves: as root, an unprivileged user with a group of their own and one
// shared with a colleague; otherwise the current user alone.
inline bool isRoot()
{
    return ::geteuid() == 0;
}

inline TestUser saver()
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

inline void secondHardLink(Scene &scene)
{
    scene.otherName = scene.folder + "/other.scr";
    QCOMPARE(::link(encoded(scene.file).constData(), encoded(scene.otherName).constData()), 0);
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

inline void nothingMore(Scene &) {}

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

inline void build(const QString &root, const Situation &situation, Scene &scene)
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
inline ChildResult saveInChild(const Situation &situation, const Scene &scene,
                               const QByteArray &text, SaveFaultPlan plan, rlim_t sizeLimit,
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
            DiskFileStore files;
            ScriptBuffer(store, files).WriteTextToFile(scene.path);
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

// The copies of old bytes a save left in a folder.
inline QStringList copiesIn(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("s.scr.alt-*")}, QDir::Files | QDir::Hidden);
}

// Said once at the start of a program whose rows need root.
inline void WarnWhenNotRoot()
{
    if (!isRoot())
        qWarning("*** NOT ROOT: every row that builds files of other owners, mounts a file "
                 "system or makes a device node fails, or is skipped where "
                 "DORVALE_ALLOW_SKIP=root allows it; the rows of your own files run. Run as "
                 "root, as CI does, for the whole suite. ***");
}
