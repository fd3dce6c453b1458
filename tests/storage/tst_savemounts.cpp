// What the shim plays, on real file systems mounted in a mount namespace of the
// test's own: an overlay, a bind-mounted file, no /proc, an exFAT stick.
#include "tests/storage/SaveScene.h"
#include "tests/support/PrivateMounts.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <linux/loop.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>

namespace {

// Before main, while the process is one thread: whatever the rows mount stays theirs.
const QString kPrivateMountsProblem = EnterPrivateMountNamespace();

// Mounts need root and a mount namespace of the test's own, never the machine's.
#define NEEDS_PRIVATE_MOUNTS(kind, what)                                                           \
    do {                                                                                           \
        NEEDS_ROOT(QStringLiteral("mounts ") + (what));                                            \
        if (!kPrivateMountsProblem.isEmpty())                                                      \
            CANNOT_RUN_HERE(kind, QStringLiteral("mounts ") + (what) +                             \
                                      QStringLiteral(", but has ") + kPrivateMountsProblem);       \
    } while (false)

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

} // namespace

class TestSaveMounts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { WarnWhenNotRoot(); }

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
};

QTEST_GUILESS_MAIN(TestSaveMounts)
#include "tst_savemounts.moc"
