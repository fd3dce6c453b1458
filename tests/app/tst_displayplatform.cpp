// The platform the editor starts on: native Wayland under a compositor alone,
// X11 wherever an X server answers, and the one the user names wherever it is
// named. The editor runs as a child of this test (platform_editor) through the
// same start-up as the program, and reports what it ran on once its window is on
// the screen.
#include "tests/support/ChildProcess.h"
#include "tests/support/WestonServer.h"
#include "tests/support/XServer.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

QProcessEnvironment editorEnvironment(const QString &runtimeDir)
{
    QProcessEnvironment env = cleanEnvironment();
    env.insert("XDG_RUNTIME_DIR", runtimeDir);
    return env;
}

// A client's connection to a Wayland compositor's socket; -1 if none.
int connectTo(const QString &socketPath)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socketPath);
    if (fd < 0 || size_t(path.size()) >= sizeof(address.sun_path))
        return -1;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

enum class XKind {
    None,
    Own,      // an X server of its own beside the compositor
    Xwayland, // the compositor's own
};

} // namespace

Q_DECLARE_METATYPE(XKind)

class TestDisplayPlatform : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        qputenv("XDG_CONFIG_HOME", m_home.path().toLocal8Bit());
    }

    void startsAndCloses_data()
    {
        QTest::addColumn<int>("waylandScale"); // 0: no compositor
        QTest::addColumn<XKind>("xServer");
        QTest::addColumn<QString>("sessionType");
        QTest::addColumn<QString>("named"); // QT_QPA_PLATFORM, when the user sets it
        QTest::addColumn<QString>("platform");
        QTest::addColumn<int>("ratio");
        QTest::addColumn<bool>("late"); // the compositor late with a frame's callback
        // WAYLAND_SOCKET: a connection to the compositor made for the editor, and no
        // WAYLAND_DISPLAY, as a launcher starts a program
        QTest::addColumn<bool>("handedOver");
        // The compositor at wayland-0 and WAYLAND_DISPLAY unset, as where a session
        // leaves it out: the Wayland library's own default.
        QTest::addColumn<bool>("defaultSocket");
        QTest::newRow("Wayland alone at scale 1") << 1 << XKind::None << "wayland"
                                                  << ""
                                                  << "wayland" << 1 << false << false << false;
        QTest::newRow("Wayland alone at scale 2") << 2 << XKind::None << "wayland"
                                                  << ""
                                                  << "wayland" << 2 << false << false << false;
        // At scale 1 X11 answers, so the window can place itself; above it, X11 would
        // be drawn at 1x and enlarged, blurred, so the scaled desktop is drawn natively.
        QTest::newRow("X11 beside Wayland at scale 1") << 1 << XKind::Own << "wayland"
                                                       << ""
                                                       << "xcb" << 1 << false << false << false;
        QTest::newRow("X11 beside Wayland at scale 2") << 2 << XKind::Own << "wayland"
                                                       << ""
                                                       << "wayland" << 2 << false << false << false;
        QTest::newRow("X11 beside Wayland at scale 2, at wayland-0")
            << 2 << XKind::Own << "wayland" << "" << "wayland" << 2 << false << false << true;
        // Maximized while Qt counts the window as no longer shown (its frame callback
        // later than 100 ms): weston ends a client that then draws at another size.
        QTest::newRow("Wayland alone at scale 2, compositor late")
            << 2 << XKind::None << "wayland"
            << ""
            << "wayland" << 2 << true << false << false;
        // Only Qt can use it, and it makes the desktop the launcher's compositor.
        QTest::newRow("handed-over connection at scale 2")
            << 2 << XKind::None << "wayland"
            << ""
            << "wayland" << 2 << false << true << false;
        QTest::newRow("handed-over connection beside X11 at scale 1")
            << 1 << XKind::Own << "wayland"
            << ""
            << "wayland" << 1 << false << true << false;
        QTest::newRow("handed-over connection beside X11 at scale 2")
            << 2 << XKind::Own << "wayland"
            << ""
            << "wayland" << 2 << false << true << false;
        QTest::newRow("Xwayland at scale 1") << 1 << XKind::Xwayland << "wayland"
                                             << ""
                                             << "xcb" << 1 << false << false << false;
        QTest::newRow("Xwayland at scale 2") << 2 << XKind::Xwayland << "wayland"
                                             << ""
                                             << "wayland" << 2 << false << false << false;
        QTest::newRow("X11 alone") << 0 << XKind::Own << "x11"
                                   << ""
                                   << "xcb" << 1 << false << false << false;
        // Named, it stands even where neither display is there.
        QTest::newRow("offscreen named, no display") << 0 << XKind::None << "x11"
                                                     << "offscreen"
                                                     << "offscreen" << 1 << false << false << false;
        QTest::newRow("offscreen named beside X11") << 0 << XKind::Own << "x11"
                                                    << "offscreen"
                                                    << "offscreen" << 1 << false << false << false;
    }
    void startsAndCloses()
    {
        QFETCH(int, waylandScale);
        QFETCH(XKind, xServer);
        QFETCH(QString, sessionType);
        QFETCH(QString, named);
        QFETCH(QString, platform);
        QFETCH(int, ratio);
        QFETCH(bool, late);
        QFETCH(bool, handedOver);
        QFETCH(bool, defaultSocket);
        std::unique_ptr<WestonServer> compositor;
        QTemporaryDir emptyRuntime;
        QProcessEnvironment env = editorEnvironment(emptyRuntime.path());
        if (waylandScale > 0) {
            compositor = std::make_unique<WestonServer>(waylandScale, xServer == XKind::Xwayland,
                                                        defaultSocket ? QStringLiteral("wayland-0")
                                                                      : WestonServer::socketName());
            QVERIFY2(compositor->isRunning(), "weston did not start");
            env = editorEnvironment(compositor->runtimeDir());
            if (!defaultSocket)
                env.insert("WAYLAND_DISPLAY", compositor->socket());
            unwindThroughWayland(env);
        }
        std::unique_ptr<XServer> x;
        if (xServer == XKind::Xwayland) {
            QVERIFY2(!compositor->xDisplay().isEmpty(), "weston serves no X display (xwayland)");
            env.insert("DISPLAY", compositor->xDisplay());
        } else if (xServer == XKind::Own) {
            x = std::make_unique<XServer>();
            const QString why = x->start();
            QVERIFY2(why.isEmpty(), qPrintable(why));
            env.insert("DISPLAY", x->display());
        }
        env.insert("XDG_SESSION_TYPE", sessionType);
        if (!named.isEmpty())
            env.insert("QT_QPA_PLATFORM", named);

        QProcess editor;
        int handed = -1;
        if (handedOver) {
            handed = connectTo(compositor->runtimeDir() + u'/' + compositor->socket());
            QVERIFY2(handed >= 0, "cannot connect to weston");
            env.remove("WAYLAND_DISPLAY");
            env.insert("WAYLAND_SOCKET", QString::number(handed));
            editor.setChildProcessModifier([handed] { ::fcntl(handed, F_SETFD, 0); });
        }
        const auto closeHanded = qScopeGuard([handed] {
            if (handed >= 0)
                ::close(handed);
        });
        editor.setProcessEnvironment(env);
        // Where something manages the window: weston, also as the window manager of
        // its own Xwayland (a bare X server has none to answer a maximize). On Wayland
        // only Qt's own title bar has a maximize control; the program's own has none
        // (tst_waylandtitlebar clicks it).
#ifdef DORVALE_WAYLAND_TITLE_BAR
        const bool titleBarMaximizes = false;
#else
        const bool titleBarMaximizes = true;
#endif
        const bool managed =
            platform == QLatin1String("wayland") ? titleBarMaximizes : xServer == XKind::Xwayland;
        QStringList arguments;
        if (managed)
            arguments.append(QStringLiteral("--maximize"));
        if (late) {
            arguments +=
                {QStringLiteral("--late-compositor"), QString::number(compositor->processId())};
        }
        editor.start(QStringLiteral(DORVALE_PLATFORM_EDITOR), arguments);
        QVERIFY(editor.waitForFinished(60000));
        const QByteArray errors = editor.readAllStandardError();
        QCOMPARE(editor.exitStatus(), QProcess::NormalExit);
        QVERIFY2(editor.exitCode() == 0, errors.constData());
        const QList<QByteArray> report = editor.readAllStandardOutput().trimmed().split(' ');
        QCOMPARE(report.size(), 6);
        QCOMPARE(report[0], platform.toLatin1());
        QCOMPARE(report[1].toDouble(), double(ratio));
        QCOMPARE(report[2], QByteArray("1"));
        // Every one of these screens says 96 dpi: the design's 564 x 349 at 16 / 20.
        QCOMPARE(report[3], QByteArray("451x279"));
        // Drawn at the ratio, the glyph is its grid in whole blocks, not blurred.
        QCOMPARE(report[4], QByteArray("1"));
        // Maximized, the fixed window goes back to its normal state, at its size.
        QCOMPARE(report[5], QByteArray("1"));
        QVERIFY2(errors.isEmpty(), errors.constData());
    }

    // The installed program itself, with no display of either kind.
    void neitherEndsWithOneAndOneLine()
    {
        QTemporaryDir emptyRuntime;
        QProcess editor;
        editor.setProcessEnvironment(editorEnvironment(emptyRuntime.path()));
        editor.start(QStringLiteral(DORVALE_EDITOR), {});
        QVERIFY(editor.waitForFinished(30000));
        QCOMPARE(editor.exitStatus(), QProcess::NormalExit);
        QCOMPARE(editor.exitCode(), 1);
        const QByteArray error = editor.readAllStandardError();
        QCOMPARE(error.count('\n'), 1);
        QVERIFY2(error.startsWith("dorvale-script-editor: no display"), error.constData());
    }

    // The installed program itself, with no display but a platform named: it runs on
    // that one, where it would otherwise end at once for want of a display.
    void theProgramRunsOnTheNamedPlatform()
    {
        QTemporaryDir emptyRuntime;
        QProcessEnvironment env = editorEnvironment(emptyRuntime.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        QProcess editor;
        editor.setProcessEnvironment(env);
        editor.start(QStringLiteral(DORVALE_EDITOR), {});
        QVERIFY(editor.waitForStarted(10000));
        const bool ended = editor.waitForFinished(3000);
        const QByteArray errors = editor.readAllStandardError();
        stopChild(editor);
        QVERIFY2(!ended, errors.constData());
        QVERIFY2(!errors.contains("no display"), errors.constData());
    }

private:
    QTemporaryDir m_home;
};

QTEST_GUILESS_MAIN(TestDisplayPlatform)

#include "tst_displayplatform.moc"
