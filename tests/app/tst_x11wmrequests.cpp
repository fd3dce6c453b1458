/*
 * Starts the editor under a window manager on an X server, sends its window a state request and
 * checks that place, size and state come out as they were. XServer brings up display, window
 * manager and client, XProbe reads window geometry, and XUser clicks, types and sends the request.
 * The window manager runs before the client, so it places and frames the window from the start.
 * Each row repeats the whole start-up, so no state carries over.
 */
#include "tests/support/StepProblems.h"
#include "tests/support/XProbe.h"
#include "tests/support/XServer.h"
#include "tests/support/XUser.h"

#include <QTest>

// The fixed window asked by the window manager (openbox) to go fullscreen or to
// maximize, as a key binding or a pager asks: it ends where it was centred, at its
// own size, in the normal state.
namespace {

const QByteArray kCaption = "Dorvale - Script Editor v1.0";

enum class When { AtOnce, AfterLosingFocus };

} // namespace

Q_DECLARE_METATYPE(When)

class TestX11WmRequests : public QObject
{
    Q_OBJECT

private slots:
    void backToItsPlace_data()
    {
        QTest::addColumn<QList<QByteArray>>("states");
        QTest::addColumn<When>("when");
        const QList<QByteArray> fullscreen = {"_NET_WM_STATE_FULLSCREEN"};
        // Maximizing is two states in the window manager protocol, one per direction; both go into
        // a single request.
        const QList<QByteArray> maximize = {"_NET_WM_STATE_MAXIMIZED_VERT",
                                            "_NET_WM_STATE_MAXIMIZED_HORZ"};
        QTest::newRow("fullscreen at once") << fullscreen << When::AtOnce;
        QTest::newRow("fullscreen after losing the focus") << fullscreen << When::AfterLosingFocus;
        QTest::newRow("maximize at once") << maximize << When::AtOnce;
        QTest::newRow("maximize after losing the focus") << maximize << When::AfterLosingFocus;
    }
    void backToItsPlace()
    {
        QFETCH(QList<QByteArray>, states);
        QFETCH(When, when);

        XServer server;
        TRY(server.start());
        TRY(server.mergeResources("Xft.dpi: 96"));
        TRY(server.startWindowManager());
        XProbe probe(server.display());
        QVERIFY(server.startClient(QStringLiteral(DORVALE_EDITOR)));
        const xcb_window_t window = probe.waitForWindow(kCaption);
        QVERIFY2(window, "the window never appeared");
        const QRect centred = probe.settledFrame(window);
        QVERIFY2(centred.isValid(), "the frame never settled");
        const QSize screen = server.screenSize();
        // The division drops a half pixel: a frame 452 wide on a screen 1366 wide starts at 457.
        QCOMPARE(centred.topLeft(), QPoint((screen.width() - centred.width()) / 2,
                                           (screen.height() - centred.height()) / 2));
        const QSize client = probe.geometry(window).size();

        XUser user(server);
        if (when == When::AfterLosingFocus) {
            // The save dialog takes the focus, and Escape gives it back.
            TRY(user.click(probe.geometry(window).center()));
            TRY(user.keys({QStringLiteral("alt+s")}));
            QVERIFY2(probe.waitForWindow("Save As"), "no save dialog");
            TRY(user.keys({QStringLiteral("Escape")}));
            // The request must meet the window without its dialog, so this polls until the dialog
            // is gone.
            QTRY_VERIFY_WITH_TIMEOUT(!probe.waitForWindow("Save As", 0), 10000);
        }
        TRY(user.requestState(window, true, states));
        // A frame that has not yet reacted also looks settled; without this pause the check could
        // pass on the geometry from before the request.
        QTest::qWait(500);
        const QRect after = probe.settledFrame(window);
        QVERIFY2(after == centred,
                 qPrintable(QStringLiteral("frame %1 after the request, %2 before")
                                .arg(describe(after), describe(centred))));
        // The frame alone could match while its borders had gone and the client area had grown
        // into their place.
        QCOMPARE(probe.geometry(window).size(), client);
        for (const QByteArray &state : states)
            QVERIFY2(!user.states(window).contains(state), state.constData());
    }
};

QTEST_MAIN(TestX11WmRequests)
#include "tst_x11wmrequests.moc"
