// The editor through the program's own start-up, for tst_displayplatform: once its
// window is on the screen it prints what it runs on and closes the window.
//   platform_editor [--maximize [--late-compositor PID]]
//   prints "PLATFORM RATIO EXPOSED WIDTHxHEIGHT CRISP NORMAL"
// With --late-compositor the compositor (process PID) is stopped from the maximize
// request and a frame after it until Qt would count the window as no longer shown,
// as a busy machine keeps it waiting for the frame's callback; five times.
#include "app/DisplayPlatform.h"
#include "app/Startup.h"
#include "app/WaylandTitleBar.h"
#include "tests/support/DesignLayouts.h"
#include "tests/support/EditorWindow.h"
#include "tests/support/FixedClock.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <csignal>
#include <cstdio>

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

} // namespace

int main(int argc, char *argv[])
{
    ChooseDisplayPlatform();
    UseOwnWaylandTitleBar();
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
            const QStringList arguments = QCoreApplication::arguments();
            const qsizetype late = arguments.indexOf(QStringLiteral("--late-compositor"));
            const pid_t compositor = late > 0 ? pid_t(arguments.value(late + 1).toLongLong()) : 0;
            // Late, a few times: whether the compositor's answer or its frame's callback
            // comes first is its own affair.
            for (int round = 0; round < (compositor > 0 ? 5 : 1) && normal; ++round) {
                if (compositor > 0)
                    ::kill(compositor, SIGSTOP);
                window->setWindowStates(window->windowStates() ^ Qt::WindowMaximized);
                if (compositor > 0) {
                    // A frame after the request, which the compositor answers after
                    // it, and whose callback Qt then waits for (100 ms by default).
                    Form1->repaint();
                    (void)QTest::qWaitFor([&] { return !window->isExposed(); }, 1000);
                    // Both sent once the event loop has turned: Qt's plugin writes its
                    // requests out then, before this hears of it.
                    bool turned = false;
                    const auto *dispatcher = QAbstractEventDispatcher::instance();
                    const auto awake = QObject::connect(
                        dispatcher, &QAbstractEventDispatcher::awake, [&] { turned = true; });
                    const auto blocking =
                        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock,
                                         [&] { turned = true; });
                    (void)QTest::qWaitFor([&] { return turned; }, 10000);
                    QObject::disconnect(awake);
                    QObject::disconnect(blocking);
                    ::kill(compositor, SIGCONT);
                }
                normal = QTest::qWaitFor(
                    [&] {
                        return window->windowStates() == Qt::WindowNoState &&
                               Form1->size() == fixed;
                    },
                    30000);
            }
        }
        std::printf("%s %g %d %dx%d %d %d\n", qPrintable(QGuiApplication::platformName()),
                    Form1->devicePixelRatio(), exposed ? 1 : 0, Form1->width(), Form1->height(),
                    crisp, normal ? 1 : 0);
        std::fflush(stdout);
        Form1->close();
    });
    const FixedClock clock(QDate(1997, 3, 7), QTime(14, 5, 9));
    return RunEditor(app, editorWindowOn(clock));
}
