// Names that lead to no regular file: a FIFO, a device, a socket, a folder, links
// to them. None is ever opened for writing.
#include "tests/storage/SaveScene.h"
#include <QTemporaryDir>

#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>

// Each row puts one kind of node where the saver's regular file was, runs a save through a child
// process, and expects a refusal that leaves the node and its folder as they were. The child
// matters because a blocked save then shows up as a result that never returned, not as a hung
// test.
class TestSaveTargets : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { WarnWhenNotRoot(); }

    // Nothing that is not a regular file is opened for writing, so a FIFO
    // without a reader cannot block and a device node is never replaced.
    void specialTargets_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("lockedFolder");
        // Each kind runs twice, since the refusal must not depend on whether the folder would
        // allow a replacement file to be created.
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
        // A QVERIFY that fails inside a helper leaves only that helper, so the test has to ask and
        // stop by itself.
        if (QTest::currentTestFailed())
            return;
        // The name must be free first: mkfifo, mknod, mkdir, symlink and bind all fail on a name
        // that exists.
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
            // The strict comparison leaves room for the terminating zero, which the zeroed address
            // already holds behind the copied name.
            QVERIFY(size_t(target.size()) < sizeof address.sun_path);
            std::memcpy(address.sun_path, target.constData(), size_t(target.size()));
            QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
            ::close(fd);
        }
        // Writable by the saver: only the kind of file may stop the save.
        if (!kind.startsWith("link to"))
            QCOMPARE(::chmod(target.constData(), 0666), 0);
        // As root, the folder goes to root with 0755, which lets only its owner create files.
        // Without root it cannot be given away, so the saver keeps it and 0555 takes the write
        // permission from everyone.
        if (lockedFolder && isRoot())
            own(scene.folder, 0, 0, 0755);
        else if (lockedFolder)
            own(scene.folder, saver().uid, saver().gid, 0555);
        scene.file = scene.path;
        // Taken after the chmod above, because the mode is compared again after the save.
        const Node before = nodeOf(scene.path);
        const QStringList folderBefore = entries(scene.folder);
        // Whether the node itself was opened for writing at all.
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(watch >= 0);
        // IN_CLOSE_WRITE is reported when a descriptor opened for writing closes. A watch on the
        // link would follow it to the machine's own /dev/null and catch the writes of other
        // processes.
        if (kind == "fifo" || kind == "device")
            QVERIFY(::inotify_add_watch(watch, target.constData(), IN_CLOSE_WRITE) >= 0);

        const ChildResult result =
            saveInChild(plainOwnFile(), scene, kNew, {FaultNone, 0, 0, 0}, RLIM_INFINITY);
        char event[4096];
        const ssize_t events = ::read(watch, event, sizeof event);
        ::close(watch);
        // The descriptor is non-blocking, so a read without events fails instead of waiting. Rows
        // without a watch pass here too.
        QVERIFY2(events < 0, "the special file was opened for writing");
        QVERIFY2(result.returned, "the save blocked");
        QCOMPARE(result.kind, QStringLiteral("EFCreateError"));
        QCOMPARE(result.message, ErrorText::cannotCreate(scene.path));
        const Node after = nodeOf(scene.path);
        QCOMPARE(after.ino, before.ino);
        QCOMPARE(after.mode, before.mode);
        QCOMPARE(entries(scene.folder), folderBefore);
        // For the folder links this shows that nothing was created behind the link.
        QCOMPARE(entries(scene.folder + "/sub"), QStringList());
        // A save that followed the link and replaced its target would have left a regular file
        // here.
        QCOMPARE(nodeOf(QStringLiteral("/dev/null")).mode & S_IFMT, mode_t(S_IFCHR));
    }
};

QTEST_GUILESS_MAIN(TestSaveTargets)
#include "tst_savetargets.moc"
