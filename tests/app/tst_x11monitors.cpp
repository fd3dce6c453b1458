/*
 * Each data row describes two monitors, a pointer position and a font density, and names the
 * monitor the editor should open on. The test prepares the X server in that state, starts the
 * editor and compares its settled frame with the spot worked out from the named monitor's area.
 * The same window then opens the save dialog and the question on close, each with the pointer
 * parked on the other monitor, so that following the pointer would fail the check.
 */
#include "tests/support/StepProblems.h"
#include "tests/support/XMonitors.h"
#include "tests/support/XProbe.h"
#include "tests/support/XServer.h"
#include "tests/support/XUser.h"

#include <QTest>

// The editor on a desktop of two monitors, under openbox: the window is centred on
// the primary one (on the pointer's where none is primary), the dialogs and boxes
// open where the window is, and a window larger than its monitor keeps its title
// bar on it.
namespace {

const QByteArray kCaption = "Dorvale - Script Editor v1.0";
const QByteArray kSaveNowCaption = "quorren error - gabbagabbahey! did you modify it?";

// A name that is not in the list gives a null rectangle of size 0 x 0, so a row's home must match
// one of its own monitors exactly.
QRect monitorNamed(const QList<XMonitor> &monitors, const QString &name)
{
    for (const XMonitor &monitor : monitors) {
        if (monitor.name == name)
            return monitor.area;
    }
    return {};
}

} // namespace

// The data table carries the monitors as a QList inside a QVariant, which needs the element type
// known to Qt's metatype system.
Q_DECLARE_METATYPE(XMonitor)

class TestX11Monitors : public QObject
{
    Q_OBJECT

private slots:
    void centredOnThePrimaryDialogsAlongside_data()
    {
        QTest::addColumn<QList<XMonitor>>("monitors");
        QTest::addColumn<QPoint>("pointer");
        QTest::addColumn<int>("xftDpi");
        QTest::addColumn<QString>("home");

        // Areas are x, y, width, height: R covers x 1366 to 3199, so a pointer at 2000 is on it
        // and one at 300 is on L.
        const QList<XMonitor> primaryRight = {{"L", {0, 0, 1366, 768}, false},
                                              {"R", {1366, 0, 1834, 1080}, true}};
        QTest::newRow("primary right, pointer on it")
            << primaryRight << QPoint(2000, 500) << 96 << QStringLiteral("R");
        QTest::newRow("primary right, pointer on the left")
            << primaryRight << QPoint(300, 300) << 96 << QStringLiteral("R");
        // The primary comes second in the list here, so taking the first entry would not pass.
        QTest::newRow("primary left, larger, pointer on the right")
            << QList<XMonitor>{{"R", {1920, 0, 1280, 1024}, false}, {"L", {0, 0, 1920, 1080}, true}}
            << QPoint(2500, 500) << 96 << QStringLiteral("L");
        // R starts at y 500, so a centring that leaves out the monitor's vertical offset shows up.
        QTest::newRow("primary right and lower, ratio 2")
            << QList<XMonitor>{{"L", {0, 0, 1280, 1024}, false},
                               {"R", {1280, 500, 1600, 1200}, true}}
            << QPoint(600, 400) << 192 << QStringLiteral("R");
        const QList<XMonitor> noPrimary = {{"A", {0, 0, 1600, 900}, false},
                                           {"B", {1600, 0, 1280, 1024}, false}};
        QTest::newRow("no primary, pointer on the right")
            << noPrimary << QPoint(2000, 500) << 96 << QStringLiteral("B");
        QTest::newRow("no primary, pointer on the left")
            << noPrimary << QPoint(500, 500) << 96 << QStringLiteral("A");
        // 902 x 558 and a title bar on 800 x 500: the top and left edges stay on it.
        QTest::newRow("primary smaller than the window")
            << QList<XMonitor>{{"Big", {0, 0, 1600, 1200}, false},
                               {"Small", {1600, 200, 800, 500}, true}}
            << QPoint(400, 400) << 192 << QStringLiteral("Small");
    }
    void centredOnThePrimaryDialogsAlongside()
    {
        QFETCH(QList<XMonitor>, monitors);
        QFETCH(QPoint, pointer);
        QFETCH(int, xftDpi);
        QFETCH(QString, home);
        const QRect monitor = monitorNamed(monitors, home);
        // Whole-number division: 96 gives 1 and 192 gives 2.
        const int ratio = xftDpi / 96;

        XServer server(screenFor(monitors));
        TRY(server.start());
        TRY(server.mergeResources("Xft.dpi: " + QByteArray::number(xftDpi)));
        TRY(setMonitors(server, monitors));
        TRY(server.startWindowManager());
        XUser user(server);
        // The pointer has to be in place before the editor starts, because the rows without a
        // primary expect the window where the pointer is.
        TRY(user.moveTo(pointer));
        XProbe probe(server.display());
        QVERIFY(server.startClient(QStringLiteral(DORVALE_EDITOR)));
        const xcb_window_t window = probe.waitForWindow(kCaption);
        QVERIFY2(window, "the window never appeared");
        const QRect outer = probe.settledFrame(window);
        QVERIFY2(outer.isValid(), "the frame never settled");

        // The comparison is strict: at ratio 1 the positions must be equal, at ratio 2 they may
        // differ by one pixel.
        const auto near = [ratio](int a, int b) { return std::abs(a - b) < ratio; };
        // Both sides must fit for centring to apply. A 634 x 480 frame on the 1834 x 1080 monitor
        // at 1366,0 belongs at 1366 + 600, 0 + 300. If either side is too long, the frame's corner
        // is expected at the monitor's own corner, 1600,200 for Small.
        if (outer.width() <= monitor.width() && outer.height() <= monitor.height()) {
            const QPoint centred =
                monitor.topLeft() + QPoint((monitor.width() - outer.width()) / 2,
                                           (monitor.height() - outer.height()) / 2);
            QVERIFY2(near(outer.x(), centred.x()) && near(outer.y(), centred.y()),
                     qPrintable(QStringLiteral("frame %1 on %2 %3, centred is at %4,%5")
                                    .arg(describe(outer), home, describe(monitor))
                                    .arg(centred.x())
                                    .arg(centred.y())));
        } else {
            QVERIFY2(near(outer.x(), monitor.x()) && near(outer.y(), monitor.y()),
                     qPrintable(QStringLiteral("frame %1 on %2 %3")
                                    .arg(describe(outer), home, describe(monitor))));
        }

        // The save dialog and the question on close open on the window's monitor, also
        // with the pointer on the other one.
        const QRect client = probe.geometry(window);
        // The click comes before the pointer leaves, so that the keys sent afterwards go to the
        // editor's window.
        TRY(user.click(client.center()));
        QRect elsewhere;
        for (const XMonitor &other : monitors) {
            if (other.name != home)
                elsewhere = other.area;
        }
        TRY(user.moveTo(elsewhere.center()));
        TRY(user.keys({QStringLiteral("alt+s")}));
        const xcb_window_t dialog = probe.waitForWindow("Save As");
        QVERIFY2(dialog, "no save dialog");
        const QRect dialogFrame = probe.settledFrame(dialog);
        // Only the centre must lie on the monitor, so a dialog larger than a small monitor can
        // still pass.
        QVERIFY2(monitor.contains(dialogFrame.center()),
                 qPrintable(QStringLiteral("save dialog %1, window on %2 %3")
                                .arg(describe(dialogFrame), home, describe(monitor))));
        QVERIFY2(dialogFrame.top() >= monitor.top(), qPrintable(describe(dialogFrame)));
        TRY(user.keys({QStringLiteral("Escape")}));
        // The next click is meant for the main window, so the dialog has to be gone first.
        QTRY_VERIFY_WITH_TIMEOUT(!probe.waitForWindow("Save As", 0), 10000);

        TRY(user.click(probe.geometry(window).center()));
        TRY(user.moveTo(elsewhere.center()));
        // The typed letter changes the text, which is what makes closing ask.
        TRY(user.keys({QStringLiteral("x"), QStringLiteral("alt+F4")}));
        const xcb_window_t box = probe.waitForWindow(kSaveNowCaption);
        QVERIFY2(box, "no question on close");
        const QRect boxFrame = probe.settledFrame(box);
        QVERIFY2(monitor.contains(boxFrame.center()),
                 qPrintable(QStringLiteral("box %1, window on %2 %3")
                                .arg(describe(boxFrame), home, describe(monitor))));
    }
};

QTEST_MAIN(TestX11Monitors)
#include "tst_x11monitors.moc"
