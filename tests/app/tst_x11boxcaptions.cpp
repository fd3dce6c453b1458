#include "tests/support/EditorOnX.h"
#include "tests/support/StepProblems.h"
#include "tests/support/XProbe.h"
#include "tests/support/XServer.h"
#include "tests/support/XUser.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QHash>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xcb.h>

// The boxes' captions as a real window manager draws them (openbox, xfwm4), read from
// the screen: the title area the manager gives a box, in its own title font at the
// desktop's density, holds the whole caption. "Whole" is the manager's own drawing of
// the same caption in a window wide enough for anything: a caption it cuts or
// ellipsizes in a narrower box is narrower on the screen.
namespace {

const QByteArray kMainCaption = "Dorvale - Script Editor v1.0";
const QByteArray kErrorCaption = "Dorvale Menu Editor 1.0";
const QByteArray kQuestionCaption = "quorren error - gabbagabbahey! did you modify it?";

// The window manager's frame around a client: the top-level window holding it.
xcb_window_t frameOf(XProbe &probe, xcb_window_t client)
{
    xcb_connection_t *x = probe.connection();
    for (xcb_window_t window = client;;) {
        const XcbReply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(x, xcb_query_tree(x, window), nullptr));
        if (!tree)
            return 0;
        if (tree->parent == probe.root())
            return window;
        window = tree->parent;
    }
}

// Where the manager draws the caption: of the frame's own windows above the client
// that hold no other, the largest (openbox's label, xfwm4's title), less the ones
// drawn over it at its ends (xfwm4's buttons), on the screen.
QRect titleArea(XProbe &probe, xcb_window_t client)
{
    xcb_connection_t *x = probe.connection();
    const QRect inside = probe.geometry(client);
    QList<QRect> leaves;
    QList<xcb_window_t> pending = {frameOf(probe, client)};
    while (!pending.isEmpty()) {
        const xcb_window_t window = pending.takeLast();
        if (window == client)
            continue;
        const XcbReply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(x, xcb_query_tree(x, window), nullptr));
        if (!tree)
            continue;
        const int count = xcb_query_tree_children_length(tree.get());
        const xcb_window_t *children = xcb_query_tree_children(tree.get());
        pending.append(QList<xcb_window_t>(children, children + count));
        const XcbReply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(x, xcb_get_window_attributes(x, window), nullptr));
        const QRect area = probe.geometry(window);
        if (count == 0 && attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
            area.bottom() < inside.top())
            leaves.append(area);
    }
    QRect title;
    for (const QRect &leaf : std::as_const(leaves)) {
        if (leaf.width() * leaf.height() > title.width() * title.height())
            title = leaf;
    }
    int left = title.left();
    int right = title.right();
    for (const QRect &leaf : std::as_const(leaves)) {
        // Buttons: narrow, as tall as the title about (not the border along it).
        if (leaf == title || !leaf.intersects(title) || leaf.width() * 2 > title.width() ||
            leaf.height() * 2 < title.height())
            continue;
        if (leaf.center().x() < title.center().x())
            left = qMax(left, leaf.right() + 1);
        else
            right = qMin(right, leaf.left() - 1);
    }
    return QRect(QPoint(left, title.top()), QPoint(right, title.bottom()));
}

// How wide the caption's ink is in the title area: columns with a pixel off the
// background its row has (a gradient runs down a title, not across).
int inkWidth(const QImage &title)
{
    int first = -1;
    int last = -1;
    for (int y = 0; y < title.height(); ++y) {
        QHash<QRgb, int> counts;
        for (int x = 0; x < title.width(); ++x)
            ++counts[title.pixel(x, y)];
        QRgb background = 0;
        int most = 0;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
            if (it.value() > most) {
                most = it.value();
                background = it.key();
            }
        }
        for (int x = 0; x < title.width(); ++x) {
            const QRgb pixel = title.pixel(x, y);
            const int off = qAbs(qRed(pixel) - qRed(background)) +
                            qAbs(qGreen(pixel) - qGreen(background)) +
                            qAbs(qBlue(pixel) - qBlue(background));
            if (off > 60) {
                first = first < 0 ? x : qMin(first, x);
                last = qMax(last, x);
            }
        }
    }
    return first < 0 ? 0 : last - first + 1;
}

// The caption's ink in the client's title area, once the manager has drawn it.
int captionInk(XProbe &probe, xcb_window_t client, QRect *area = nullptr)
{
    QImage last;
    for (QDeadlineTimer deadline(30000); !deadline.hasExpired(); QThread::msleep(100)) {
        const QRect title = titleArea(probe, client);
        const QImage now = title.isValid() ? probe.grab(title) : QImage();
        if (!now.isNull() && now == last && inkWidth(now) > 0) {
            if (area)
                *area = title;
            return inkWidth(now);
        }
        last = now;
    }
    return 0;
}

enum class Manager { Openbox, Xfwm4 };

QString startManager(XServer &server, Manager manager)
{
    if (manager == Manager::Openbox)
        return server.startWindowManager();
    // Its compositor off, as on a plain X server; its settings its defaults.
    QProcess *wm =
        server.startClient(QStringLiteral("xfwm4"), {QStringLiteral("--compositor=off"),
                                                     QStringLiteral("--sm-client-disable")});
    if (!wm)
        return QStringLiteral("xfwm4 does not start (package xfwm4)");
    XProbe probe(server.display());
    for (QDeadlineTimer deadline(30000);
         probe.cardinals(probe.root(), "_NET_SUPPORTING_WM_CHECK").isEmpty(); QThread::msleep(20)) {
        if (deadline.hasExpired() || wm->state() != QProcess::Running)
            return QStringLiteral("xfwm4 never took the screen");
    }
    return {};
}

} // namespace

Q_DECLARE_METATYPE(Manager)

class TestX11BoxCaptions : public QObject
{
    Q_OBJECT

private slots:
    void wholeCaptions_data()
    {
        QTest::addColumn<Manager>("manager");
        QTest::addColumn<int>("dpi");
        for (const int dpi : {96, 120, 144, 168, 192, 240}) {
            QTest::addRow("openbox at %d dpi", dpi) << Manager::Openbox << dpi;
            QTest::addRow("xfwm4 at %d dpi", dpi) << Manager::Xfwm4 << dpi;
        }
    }
    void wholeCaptions()
    {
        QFETCH(Manager, manager);
        QFETCH(int, dpi);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        XServer server(QSize(2560, 1600));
        TRY(server.start());
        TRY(server.mergeResources("Xft.dpi: " + QByteArray::number(dpi)));
        TRY(startManager(server, manager));
        XProbe probe(server.display());
        XUser user(server);

        // Each caption whole, as the manager draws it where nothing can cut it: on a
        // plain toolkit's window (xmessage) as wide as the screen allows.
        QHash<QByteArray, int> whole;
        for (const QByteArray &caption : {kErrorCaption, kQuestionCaption}) {
            QProcess *wide =
                server.startClient(QStringLiteral("xmessage"),
                                   {QStringLiteral("-title"), QString::fromLatin1(caption),
                                    QStringLiteral("-geometry"),
                                    QStringLiteral("%1x100").arg(server.screenSize().width() - 100),
                                    QStringLiteral(".")});
            QVERIFY2(wide, "xmessage does not start (package x11-utils)");
            const xcb_window_t window = probe.waitForWindow(caption, 60000);
            QVERIFY2(window, caption.constData());
            TRY(user.run({QStringLiteral("windowactivate"), QStringLiteral("--sync"),
                          QString::number(window)}));
            whole[caption] = captionInk(probe, window);
            QVERIFY2(whole[caption] > 0, "no caption drawn on the wide window");
            stopChild(*wide);
            QTRY_VERIFY_WITH_TIMEOUT(!probe.waitForWindow(caption, 0), 30000);
        }

        QProcessEnvironment env = server.environment();
        env.insert(QStringLiteral("XDG_STATE_HOME"), folder.filePath(QStringLiteral("state")));
        EditorOnX editor(server, QStringLiteral(DORVALE_EDITOR),
                         {folder.filePath(QStringLiteral("missing.scr"))}, QString(), env);
        QVERIFY(editor.running());
        const auto wholeIn = [&](const QByteArray &caption) -> QString {
            const xcb_window_t box = probe.waitForWindow(caption, 60000);
            if (!box)
                return QStringLiteral("no box \"%1\"").arg(QLatin1String(caption));
            QRect title;
            const int ink = captionInk(probe, box, &title);
            qInfo("%s: caption %d px wide in a title area of %s, %d px whole", caption.constData(),
                  ink, qPrintable(describe(title)), whole[caption]);
            if (ink < whole[caption] - 1)
                return QStringLiteral("\"%1\" cut: %2 of %3 px in a box %4 wide")
                    .arg(QLatin1String(caption))
                    .arg(ink)
                    .arg(whole[caption])
                    .arg(probe.geometry(box).width());
            return {};
        };
        // Load's error box, at the start.
        TRY(wholeIn(kErrorCaption));
        TRY(user.keys({QStringLiteral("Return")}));
        // The question on close, after a change, once the error box has gone: xdotool
        // fails on a window that goes while it looks.
        QTRY_VERIFY_WITH_TIMEOUT(!probe.waitForWindow(kErrorCaption, 0), 60000);
        const xcb_window_t main = probe.waitForWindow(kMainCaption, 60000);
        QVERIFY2(main, "the window never appeared");
        TRY(user.run(
            {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(main)}));
        const QRect client = probe.geometry(main);
        TRY(user.click(client.topLeft() + QPoint(client.width() / 4, client.height() / 2)));
        TRY(user.keys({QStringLiteral("x"), QStringLiteral("alt+F4")}));
        TRY(wholeIn(kQuestionCaption));
    }
};

QTEST_MAIN(TestX11BoxCaptions)
#include "tst_x11boxcaptions.moc"
