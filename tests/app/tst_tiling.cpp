/*
 * Runs the editor on a TilingDesktop of either kind and judges it by the window records the
 * desktop reports: place, floating state and fullscreen state. Both tests take the kind from a
 * data table, start the desktop, then the client, and wait for the main window to settle, because
 * later checks compare against that first record. In the i3 row of the dialog test an XProbe on
 * the same X server also reads window properties, which the native Wayland row does without.
 */
#include "tests/support/StepProblems.h"
#include "tests/support/TilingDesktop.h"
#include "tests/support/XProbe.h"

#include <QTest>

#include <xcb/xcb.h>

// The editor on tiling desktops, where a window floats only when it is fixed in size,
// a dialog, or the child of another: sway (native Wayland at scale 2, as an
// unprivileged user) and i3 (X11). The file dialogs and the boxes float beside the
// window instead of being tiled under it; a fullscreen the manager asks for is
// taken back and the window stays where it was.
namespace {

const QString kCaption = QStringLiteral("Dorvale - Script Editor v1.0");
const QString kTitle = QStringLiteral("Dorvale Menu Editor 1.0");
// The tests find windows by title: kCaption is the main window, kTitle Load's error box, and this
// one the question on close.
const QString kSaveNow = QStringLiteral("quorren error - gabbagabbahey! did you modify it?");

using Kind = TilingDesktop::Kind;

// Reads the property's values as atoms and asks the server for the name of each. An atom whose
// request fails is left out, so the list can be shorter than the property.
QList<QByteArray> atomNames(XProbe &probe, xcb_window_t window, const char *property)
{
    QList<QByteArray> names;
    for (const quint32 value : probe.cardinals(window, property)) {
        xcb_connection_t *x = probe.connection();
        const XcbReply<xcb_get_atom_name_reply_t> reply(
            xcb_get_atom_name_reply(x, xcb_get_atom_name(x, value), nullptr));
        // The name in an xcb reply has no terminating null, so its length must be passed along.
        if (reply)
            names.append(QByteArray(xcb_get_atom_name_name(reply.get()),
                                    xcb_get_atom_name_name_length(reply.get())));
    }
    return names;
}

// Where the run keeps what it saw, when asked to.
void keepScreenshot(TilingDesktop &desktop, const QString &name)
{
    // Unset and empty both mean that no pictures are kept.
    const QString folder = qEnvironmentVariable("DORVALE_SCREENSHOTS");
    if (folder.isEmpty())
        return;
    const QString problem = desktop.screenshot(folder + u'/' + name);
    // A picture that can't be taken only warns; the test's result doesn't depend on it.
    if (!problem.isEmpty())
        qWarning("%s", qPrintable(problem));
}

// Prefix for the screenshot files, so that one row's pictures don't overwrite the other's, as in
// sway-open-dialog.png and i3-open-dialog.png.
QString rowName(Kind kind)
{
    return kind == Kind::Sway ? QStringLiteral("sway") : QStringLiteral("i3");
}

} // namespace

// Lets the enum pass through QTest's data table (addColumn and QFETCH). The macro specialises a Qt
// template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(TilingDesktop::Kind)

class TestTiling : public QObject
{
    Q_OBJECT

private slots:
    void dialogsFloatBesideTheWindow_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::newRow("sway, native at scale 2, unprivileged") << Kind::Sway;
        QTest::newRow("i3 on X11") << Kind::I3;
    }
    void dialogsFloatBesideTheWindow()
    {
        QFETCH(Kind, kind);
        TilingDesktop desktop(kind);
        TRY(desktop.start());
        // A file that is not there: Load's error box comes up over the window.
        QVERIFY(desktop.startClient(QStringLiteral(DORVALE_EDITOR),
                                    {desktop.folder() + QStringLiteral("/missing.scr")}));
        const auto main = desktop.settledWindow(kCaption);
        QVERIFY2(main, "the window never appeared");
        QVERIFY2(main->floating, "the fixed window is tiled");

        // Stays null on sway, and the X11 property checks below are skipped on that account.
        std::unique_ptr<XProbe> probe;
        if (kind == Kind::I3)
            probe = std::make_unique<XProbe>(desktop.xServer()->display());
        const auto expectChild = [&](const TilingDesktop::Window &window, const char *what) {
            QVERIFY2(window.floating, qPrintable(QStringLiteral("%1 is tiled").arg(what)));
            if (probe) {
                QCOMPARE(probe->cardinals(window.xWindow, "WM_TRANSIENT_FOR"),
                         QList<quint32>{main->xWindow});
            }
        };

        const auto error = desktop.waitForWindow(kTitle);
        QVERIFY2(error, "no error box");
        expectChild(*error, "the error box");
        // A failed check inside expectChild returns from the lambda alone, so the test has to stop
        // itself here.
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(desktop.keysUntilGone({QStringLiteral("Return")}, kTitle), "the box stays");

        const auto open = desktop.keysUntil({QStringLiteral("alt+l")}, QStringLiteral("Open"));
        QVERIFY2(open, "no open dialog");
        expectChild(*open, "the open dialog");
        if (QTest::currentTestFailed())
            return;
        keepScreenshot(desktop, rowName(kind) + QStringLiteral("-open-dialog.png"));
        QVERIFY2(desktop.keysUntilGone({QStringLiteral("Escape")}, QStringLiteral("Open")),
                 "the open dialog stays");

        const auto save = desktop.keysUntil({QStringLiteral("alt+s")}, QStringLiteral("Save As"));
        QVERIFY2(save, "no save dialog");
        expectChild(*save, "the save dialog");
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(desktop.keysUntilGone({QStringLiteral("Escape")}, QStringLiteral("Save As")),
                 "the save dialog stays");

        // The question on close has no owner, and still floats: a dialog of its own.
        const auto box = desktop.keysUntil({QStringLiteral("Tab"), QStringLiteral("Tab"),
                                            QStringLiteral("x"), QStringLiteral("alt+F4")},
                                           kSaveNow);
        QVERIFY2(box, "no question on close");
        QVERIFY2(box->floating, "the question on close is tiled");
        keepScreenshot(desktop, rowName(kind) + QStringLiteral("-save-now.png"));
        if (probe) {
            // The property may list several types in order of preference, hence a search instead
            // of a comparison with one value.
            QVERIFY(atomNames(*probe, box->xWindow, "_NET_WM_WINDOW_TYPE")
                        .contains("_NET_WM_WINDOW_TYPE_DIALOG"));
            // Rules out the main window as owner and nothing more: a missing property or another
            // owner passes.
            QVERIFY(probe->cardinals(box->xWindow, "WM_TRANSIENT_FOR") !=
                    QList<quint32>{main->xWindow});
        }
    }

    void fullscreenIsTakenBack_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::newRow("sway, native at scale 2, unprivileged") << Kind::Sway;
        QTest::newRow("i3 on X11") << Kind::I3;
    }
    void fullscreenIsTakenBack()
    {
        QFETCH(Kind, kind);
        TilingDesktop desktop(kind);
        TRY(desktop.start());
        QVERIFY(desktop.startClient(QStringLiteral(DORVALE_EDITOR)));
        // Not const, since the polling below assigns a fresh record on each try.
        auto window = desktop.settledWindow(kCaption);
        QVERIFY2(window, "the window never settled");
        const QRect before = window->rect;

        // The criterion's title is a regular expression and the caption goes in unescaped: the dot
        // in "v1.0" matches any character, the dot itself included.
        TRY(desktop.command(QStringLiteral("[title=\"%1\"]").arg(kCaption),
                            QStringLiteral("fullscreen enable")));
        // One record must meet all conditions together: the window exists, is not fullscreen and
        // has exactly its earlier rectangle. If it is gone at the timeout, the message says
        // "normal" with an empty place.
        QTRY_VERIFY2_WITH_TIMEOUT(
            (window = desktop.window(kCaption)) && !window->fullscreen && window->rect == before,
            qPrintable(QStringLiteral("%1 %2, before %3")
                           .arg(window && window->fullscreen ? QStringLiteral("fullscreen")
                                                             : QStringLiteral("normal"),
                                window ? describe(window->rect) : QString(), describe(before))),
            10000);
        keepScreenshot(desktop, rowName(kind) + QStringLiteral("-after-fullscreen.png"));
    }
};

QTEST_MAIN(TestTiling)
#include "tst_tiling.moc"
