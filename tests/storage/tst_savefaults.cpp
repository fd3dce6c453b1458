#include "script/ScriptBuffer.h"
#include "script/ScriptError.h"
#include "storage/DiskFileStore.h"
#include "tests/storage/SaveFaultShim.h"
#include "tests/support/MemoryTextStore.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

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

struct Situation
{
    const char *name;
    Way way;
    bool unprivileged;
    bool copyInStateFolder; // the folder allows no copy beside the file
};

const Situation kSituations[] = {
    {"own file in a writable folder", Way::Replace, true, false},
    {"folder that allows no new file", Way::InPlace, true, true},
    {"second hard link", Way::InPlace, true, false},
    {"file shared through its group", Way::Replace, true, false},
    {"file of another owner", Way::InPlace, true, false},
    {"through a symbolic link", Way::Replace, true, false},
    {"root saves a user's file", Way::Replace, false, false},
};

// The folders and files of one situation, built as root.
struct Scene
{
    QString folder;      // where the file's name lives
    QString stateFolder; // $XDG_STATE_HOME/dorvale
    QString path;        // what the user chose
    QString file;        // the regular file a save writes
    QString otherName;   // the second hard link, if any
    QString link;        // the symbolic link, if any
};

void build(const QString &root, int situation, Scene &scene)
{
    QDir(root).mkpath("state/dorvale");
    own(root, 0, 0, 0755);
    own(root + "/state", kSaver, kSaverGroup, 0700);
    own(root + "/state/dorvale", kSaver, kSaverGroup, 0700);
    scene.stateFolder = root + "/state/dorvale";
    scene.folder = root + "/scripts";
    QDir(root).mkdir("scripts");
    scene.file = scene.folder + "/s.scr";
    scene.path = scene.file;
    writeFile(scene.file, kOld);
    own(scene.folder, kSaver, kSaverGroup, 0755);
    own(scene.file, kSaver, kSaverGroup, 0644);
    // A time long past, so that any write to the file shows.
    const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    QCOMPARE(::utimensat(AT_FDCWD, encoded(scene.file).constData(), past, 0), 0);
    switch (situation) {
    case 0: {
        // Attributes and an ACL that the new file must carry, where the file
        // system has them.
        const QByteArray acl = aclForColleague();
        if (::setxattr(encoded(scene.file).constData(), "user.note", "kept", 4, 0) != 0)
            QVERIFY2(errno == EOPNOTSUPP, std::strerror(errno));
        if (::setxattr(encoded(scene.file).constData(), "system.posix_acl_access", acl.constData(),
                       size_t(acl.size()), 0) != 0)
            QVERIFY2(errno == EOPNOTSUPP, std::strerror(errno));
        break;
    }
    case 1:
        own(scene.folder, 0, 0, 0755);
        own(scene.file, kSaver, kSaverGroup, 0664);
        break;
    case 2:
        scene.otherName = scene.folder + "/other.scr";
        QCOMPARE(::link(encoded(scene.file).constData(), encoded(scene.otherName).constData()), 0);
        break;
    case 3:
        own(scene.file, kSaver, kShared, 0664);
        break;
    case 4:
        own(scene.file, kColleague, kShared, 0664);
        break;
    case 5:
        QDir(root).mkdir("real");
        own(root + "/real", kSaver, kSaverGroup, 0755);
        QVERIFY(QFile::rename(scene.file, root + "/real/s.scr"));
        scene.file = root + "/real/s.scr";
        own(scene.file, kSaver, kShared, 0640);
        scene.link = scene.path;
        QCOMPARE(::symlink("../real/s.scr", encoded(scene.link).constData()), 0);
        break;
    case 6:
        own(scene.folder, kColleague, kColleague, 0755);
        own(scene.file, kColleague, kColleague, 0640);
        break;
    }
}

struct ChildResult
{
    bool returned = false; // within the deadline
    bool killed = false;
    QString kind;
    QString message;
    long bytesWritten = -1; // to the file or its temporary file
};

// Runs the production save in a child as the saver, with its supplementary
// group, a file-size limit and a fault armed; SIGXFSZ ignored as the editor's
// start-up sets it.
ChildResult saveInChild(const Situation &situation, const Scene &scene, const QByteArray &text,
                        SaveFaultPlan plan, rlim_t sizeLimit)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        std::signal(SIGXFSZ, SIG_DFL);
        const gid_t groups[] = {kSaverGroup, kShared};
        if (situation.unprivileged &&
            (::setgroups(2, groups) != 0 || ::setgid(kSaverGroup) != 0 || ::setuid(kSaver) != 0))
            ::_exit(3);
        qputenv("XDG_STATE_HOME", encoded(QFileInfo(scene.stateFolder).path()));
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
        report = QByteArray::number(qlonglong(SaveFaultBytesWritten())) + '\n' + report;
        ArmSaveFault("", {});
        ssize_t ignored = ::write(pipeFds[1], report.constData(), size_t(report.size()));
        (void)ignored;
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    ChildResult result;
    QByteArray report;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const int left = kDeadlineMs - int(clock.elapsed());
        pollfd ready{pipeFds[0], POLLIN, 0};
        if (left <= 0 || ::poll(&ready, 1, left) <= 0)
            break;
        char chunk[4096];
        const ssize_t got = ::read(pipeFds[0], chunk, sizeof chunk);
        if (got <= 0) {
            result.returned = true;
            break;
        }
        report.append(chunk, got);
    }
    ::close(pipeFds[0]);
    if (!result.returned)
        ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL && result.returned;
    const qsizetype counted = report.indexOf('\n');
    if (counted > 0) {
        result.bytesWritten = report.left(counted).toLong();
        report.remove(0, counted + 1);
    }
    const qsizetype split = report.indexOf('\n');
    result.kind = QString::fromUtf8(report.left(split));
    result.message = QString::fromUtf8(report.mid(split + 1));
    if (!WIFEXITED(status) && !result.killed)
        result.kind = QStringLiteral("died with signal %1").arg(WTERMSIG(status));
    return result;
}

enum class Expect { New, Old, KeptCopy, Killed };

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
};

// The copies of old bytes a save left in a folder.
QStringList copiesIn(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("s.scr.alt-*")}, QDir::Files | QDir::Hidden);
}

} // namespace

class TestSaveFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("builds files of other owners and groups: needs root, as in CI");
    }

    void faults_data()
    {
        QTest::addColumn<int>("situation");
        QTest::addColumn<int>("fault");
        for (int s = 0; s < int(std::size(kSituations)); ++s) {
            for (int f = 0; f < int(std::size(kFaults)); ++f)
                QTest::addRow("%s, %s", kFaults[f].name, kSituations[s].name) << s << f;
        }
    }

    void faults()
    {
        QFETCH(int, situation);
        QFETCH(int, fault);
        const Situation &where = kSituations[situation];
        const Fault &what = kFaults[fault];
        QTemporaryDir root;
        QVERIFY(root.isValid());
        Scene scene;
        build(root.path(), situation, scene);
        if (QTest::currentTestFailed())
            return;
        const Node before = nodeOf(scene.file);
        const auto attributes = attributesOf(scene.file);
        const QStringList folderBefore = entries(scene.folder);
        const QStringList fileFolderBefore = entries(QFileInfo(scene.file).path());
        const QStringList stateBefore = entries(scene.stateFolder);

        const ChildResult result = saveInChild(where, scene, kNew, what.plan, what.sizeLimit);
        QVERIFY2(result.returned, "the save did not return in time");

        const Expect expect = where.way == Way::Replace ? what.replaced : what.inPlace;
        const QByteArray now = readFile(scene.file);
        const QString copyFolder =
            where.copyInStateFolder ? scene.stateFolder : QFileInfo(scene.file).path();
        const QStringList copies = copiesIn(copyFolder);
        const QString writeError = ErrorText::cannotWrite(scene.path);
        switch (expect) {
        case Expect::New:
            QCOMPARE(result.kind + result.message, QStringLiteral("ok"));
            QCOMPARE(now, kNew);
            QVERIFY(copies.isEmpty());
            break;
        case Expect::Old:
            QCOMPARE(result.kind, QStringLiteral("EWriteError"));
            QCOMPARE(result.message, writeError);
            QCOMPARE(now, kOld);
            QVERIFY(copies.isEmpty());
            break;
        case Expect::KeptCopy: {
            QCOMPARE(result.kind, QStringLiteral("EWriteError"));
            QCOMPARE(copies.size(), 1);
            const QString copy = copyFolder + '/' + copies.first();
            QCOMPARE(result.message, ErrorText::cannotWriteKeptCopy(scene.path, copy));
            QCOMPARE(readFile(copy), kOld);
            QCOMPARE(nodeOf(copy).mode & 0777, mode_t(0600));
            QVERIFY(::unlink(encoded(copy).constData()) == 0);
            break;
        }
        case Expect::Killed:
            QVERIFY2(result.killed, qPrintable(result.kind + result.message));
            if (where.way == Way::InPlace) {
                // What the user recovers: the copy holds exactly the old bytes.
                QCOMPARE(copies.size(), 1);
                const QString copy = copyFolder + '/' + copies.first();
                QCOMPARE(readFile(copy), kOld);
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
        QCOMPARE(after.mode & 07777, before.mode & 07777);
        QCOMPARE(attributesOf(scene.file), attributes);
        if (where.way == Way::InPlace || now == kOld)
            QCOMPARE(after.ino, before.ino);
        if (expect == Expect::Old && where.way == Way::Replace)
            QCOMPARE(after.modifiedNs, before.modifiedNs);
        if (where.way == Way::InPlace && what.beforeAnyChange)
            QCOMPARE(result.bytesWritten, 0L);
        if (!scene.otherName.isEmpty()) {
            QCOMPARE(nodeOf(scene.otherName).ino, before.ino);
            QCOMPARE(readFile(scene.otherName), now);
        }
        if (!scene.link.isEmpty()) {
            QVERIFY(QFileInfo(scene.link).isSymLink());
            QCOMPARE(QFile::symLinkTarget(scene.link), QFileInfo(scene.file).absoluteFilePath());
        }
        // Nothing left behind.
        QCOMPARE(entries(scene.folder), folderBefore);
        QCOMPARE(entries(QFileInfo(scene.file).path()), fileFolderBefore);
        QCOMPARE(entries(scene.stateFolder), stateBefore);
    }

    // A new file appears whole or not at all.
    void newFile_data()
    {
        QTest::addColumn<int>("fault");
        for (int f = 0; f < int(std::size(kFaults)); ++f)
            QTest::addRow("%s", kFaults[f].name) << f;
    }

    void newFile()
    {
        QFETCH(int, fault);
        const Fault &what = kFaults[fault];
        QTemporaryDir root;
        QVERIFY(root.isValid());
        Scene scene;
        build(root.path(), 0, scene);
        QVERIFY(QFile::remove(scene.file));

        const ChildResult result =
            saveInChild(kSituations[0], scene, kNew, what.plan, what.sizeLimit);
        QVERIFY2(result.returned, "the save did not return in time");
        const QStringList left = entries(scene.folder);
        switch (what.replaced) {
        case Expect::New:
            QCOMPARE(result.kind + result.message, QStringLiteral("ok"));
            QCOMPARE(readFile(scene.file), kNew);
            QCOMPARE(nodeOf(scene.file).uid, kSaver);
            break;
        case Expect::Old:
        case Expect::KeptCopy:
            QCOMPARE(result.kind, QStringLiteral("EWriteError"));
            QCOMPARE(result.message, ErrorText::cannotWrite(scene.path));
            QCOMPARE(left, QStringList());
            break;
        case Expect::Killed:
            QVERIFY2(result.killed, qPrintable(result.kind + result.message));
            QVERIFY(left.isEmpty() ||
                    (left == QStringList{"s.scr"} && readFile(scene.file) == kNew));
            break;
        }
        QVERIFY(left.isEmpty() || left == QStringList{"s.scr"});
    }

    // Nothing that is not a regular file is opened for writing, so a FIFO
    // without a reader cannot block and a device node is never replaced.
    void specialTargets_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("lockedFolder");
        for (const char *kind : {"fifo", "device", "link to /dev/null", "folder", "socket"}) {
            QTest::addRow("%s, writable folder", kind) << QString::fromLatin1(kind) << false;
            QTest::addRow("%s, folder that allows no new file", kind)
                << QString::fromLatin1(kind) << true;
        }
    }

    void specialTargets()
    {
        QFETCH(QString, kind);
        QFETCH(bool, lockedFolder);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        Scene scene;
        build(root.path(), 0, scene);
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
        if (kind != "link to /dev/null")
            QCOMPARE(::chmod(target.constData(), 0666), 0);
        if (lockedFolder)
            own(scene.folder, 0, 0, 0755);
        scene.file = scene.path;
        const Node before = nodeOf(scene.path);
        const QStringList folderBefore = entries(scene.folder);
        // Whether the node itself was opened for writing at all.
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(watch >= 0);
        if (kind == "fifo" || kind == "device")
            QVERIFY(::inotify_add_watch(watch, target.constData(), IN_CLOSE_WRITE) >= 0);

        const ChildResult result =
            saveInChild(kSituations[0], scene, kNew, {FaultNone, 0, 0, 0}, RLIM_INFINITY);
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
        QCOMPARE(nodeOf(QStringLiteral("/dev/null")).mode & S_IFMT, mode_t(S_IFCHR));
    }
};

QTEST_GUILESS_MAIN(TestSaveFaults)
#include "tst_savefaults.moc"
