// The platform the editor starts on: native Wayland under a compositor alone,
// X11 wherever an X server answers. The editor runs as a child of this test
// (the same executable, started with --editor) through the same start-up as
// the program, and reports what it ran on once its window is on the screen.
#include "app/DisplayPlatform.h"
#include "app/Startup.h"
#include "script/IntlSettings.h"
#include "tests/support/DesignLayouts.h"
#include "tests/support/FixedClock.h"
#include "tests/support/WestonServer.h"
#include "tests/support/XServer.h"
#include "ui/Unit1.h"

#include <QApplication>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <memory>

namespace {

// Where the Save glyph stands in the window's own buffer as its grid, each pixel a
// whole block of device pixels: once, where it is crisp.
QList<QPoint> crispSaveGlyphs()
{
    const QImage shot = Form1->BitBtn1->grab().toImage();
    const int ratio = qRound(shot.devicePixelRatio());
    QList<QPoint> found;
    for (int y = 0; y + 16 * ratio <= shot.height(); ++y) {
        for (int x = 1; x + 16 * ratio <= shot.width(); ++x) {
            const auto face = [&](QPoint p) { return shot.pixel(x - 1, p.y()); };
            if (glyphMismatch(shot, QPoint(x, y), kSaveGlyphRows, ratio, face).isEmpty())
                found.append(QPoint(x, y));
        }
    }
    return found;
}

int runEditor(int argc, char **argv)
{
    ChooseDisplayPlatform();
    QApplication app(argc, argv);
    QTimer::singleShot(0, [] {
        const bool exposed = QTest::qWaitForWindowExposed(Form1, 10000);
        const int crisp = int(crispSaveGlyphs().size());
        // A maximize request, as the maximize control of a title bar sends it: Qt's
        // own on Wayland, the window manager's on X11.
        bool normal = true;
        if (QCoreApplication::arguments().contains(QStringLiteral("--maximize"))) {
            QWindow *window = Form1->windowHandle();
            const QSize fixed = Form1->size();
            window->setWindowStates(window->windowStates() ^ Qt::WindowMaximized);
            normal = QTest::qWaitFor(
                [&] {
                    return window->windowStates() == Qt::WindowNoState && Form1->size() == fixed;
                },
                5000);
        }
        std::printf("%s %g %d %dx%d %d %d\n", qPrintable(QGuiApplication::platformName()),
                    Form1->devicePixelRatio(), exposed ? 1 : 0, Form1->width(), Form1->height(),
                    crisp, normal ? 1 : 0);
        std::fflush(stdout);
        Form1->close();
    });
    const FixedClock clock(QDate(1997, 3, 7), QTime(14, 5, 9));
    return RunEditor(app, [&clock] { return std::make_unique<TForm1>(clock, IntlSettings()); });
}

QProcessEnvironment editorEnvironment(const QString &runtimeDir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET",
                             "XDG_SESSION_TYPE", "SESSION_MANAGER"})
        env.remove(QString::fromLatin1(name));
    env.insert("XDG_RUNTIME_DIR", runtimeDir);
#ifdef __SANITIZE_ADDRESS__
    // Its error output is checked to be empty.
    env.insert("LSAN_OPTIONS", env.value("LSAN_OPTIONS") + ":print_suppressions=0");
#endif
    return env;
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
        QTest::addColumn<QString>("platform");
        QTest::addColumn<int>("ratio");
        QTest::newRow("Wayland alone at scale 1") << 1 << XKind::None << "wayland"
                                                  << "wayland" << 1;
        QTest::newRow("Wayland alone at scale 2") << 2 << XKind::None << "wayland"
                                                  << "wayland" << 2;
        // At scale 1 X11 answers, so the window can place itself; above it, X11 would
        // be drawn at 1x and enlarged, blurred, so the scaled desktop is drawn natively.
        QTest::newRow("X11 beside Wayland at scale 1") << 1 << XKind::Own << "wayland"
                                                       << "xcb" << 1;
        QTest::newRow("X11 beside Wayland at scale 2") << 2 << XKind::Own << "wayland"
                                                       << "wayland" << 2;
        QTest::newRow("Xwayland at scale 1") << 1 << XKind::Xwayland << "wayland"
                                             << "xcb" << 1;
        QTest::newRow("Xwayland at scale 2") << 2 << XKind::Xwayland << "wayland"
                                             << "wayland" << 2;
        QTest::newRow("X11 alone") << 0 << XKind::Own << "x11"
                                   << "xcb" << 1;
    }
    void startsAndCloses()
    {
        QFETCH(int, waylandScale);
        QFETCH(XKind, xServer);
        QFETCH(QString, sessionType);
        QFETCH(QString, platform);
        QFETCH(int, ratio);
        std::unique_ptr<WestonServer> compositor;
        QTemporaryDir emptyRuntime;
        QProcessEnvironment env = editorEnvironment(emptyRuntime.path());
        if (waylandScale > 0) {
            compositor = std::make_unique<WestonServer>(waylandScale, xServer == XKind::Xwayland);
            QVERIFY2(compositor->isRunning(), "weston did not start");
            env = editorEnvironment(compositor->runtimeDir());
            env.insert("WAYLAND_DISPLAY", WestonServer::socketName());
#ifdef __SANITIZE_ADDRESS__
            // Qt's Wayland plugin loads Mesa's software renderer and unloads it again;
            // what Mesa keeps then lies in a library gone at exit, which no
            // suppression can name. The X11 rows check this start-up for leaks.
            env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0");
#endif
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

        QProcess editor;
        editor.setProcessEnvironment(env);
        // Where something manages the window: weston, also as the window manager of
        // its own Xwayland (a bare X server has none to answer a maximize).
        const bool managed = platform == QLatin1String("wayland") || xServer == XKind::Xwayland;
        QStringList arguments = {QStringLiteral("--editor")};
        if (managed)
            arguments.append(QStringLiteral("--maximize"));
        editor.start(QCoreApplication::applicationFilePath(), arguments);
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
        QVERIFY2(error.startsWith("Dorvale Menu Editor 1.0: no display"), error.constData());
    }

private:
    QTemporaryDir m_home;
};

int main(int argc, char *argv[])
{
    if (argc > 1 && qstrcmp(argv[1], "--editor") == 0)
        return runEditor(argc, argv);
    QCoreApplication app(argc, argv);
    TestDisplayPlatform test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_displayplatform.moc"
