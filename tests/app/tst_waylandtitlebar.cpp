#include "tests/support/ChildProcess.h"
#include "tests/support/DesignLayouts.h"
#include "tests/support/StepProblems.h"
#include "tests/support/WestonServer.h"
#include "tests/support/XProbe.h"
#include "tests/support/XServer.h"
#include "tests/support/XUser.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sys/prctl.h>

#include <csignal>

// The window's title bar under a compositor that leaves it to the program: the real
// program on weston, which shows its output on an X server of its own and takes that
// server's pointer as its seat, clicked through XTest as a person clicks.
namespace {

constexpr QRgb kMemoFace = 0xffff00ff; // the editing area's magenta

// Where the editing area's face lies in weston's output as the user sees it.
QRect memoFace(XProbe &probe, const QRect &output)
{
    const QImage shot = probe.grab(output);
    QRect found;
    for (int y = 0; y < shot.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(shot.constScanLine(y));
        for (int x = 0; x < shot.width(); ++x) {
            if (line[x] == kMemoFace)
                found |= QRect(x, y, 1, 1);
        }
    }
    return found.translated(output.topLeft());
}

// The face once it stands still: two looks in a row agree.
QRect settledMemoFace(XProbe &probe, const QRect &output, int timeoutMs = 20000)
{
    QRect last;
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        const QRect now = memoFace(probe, output);
        if (now.isValid() && now == last)
            return now;
        last = now;
        QThread::msleep(100);
    }
    return {};
}

} // namespace

class TestWaylandTitleBar : public QObject
{
    Q_OBJECT

private slots:
    void noControlEnlargesTheFixedWindow_data()
    {
        QTest::addColumn<int>("scale");
        QTest::newRow("scale 1") << 1;
        QTest::newRow("scale 2") << 2;
    }
    // Everything on the title bar but the close control is pressed, also twice
    // quickly: the window keeps its size and place and the program runs on (Qt's own
    // title bar has a maximize control there, whose click weston 14 and later answer
    // with a protocol error that ends the program). Then the close control closes it.
    void noControlEnlargesTheFixedWindow()
    {
        QFETCH(int, scale);
        XServer x(QSize(2200, 1700));
        TRY(x.start());
        WestonServer weston(scale, false, WestonServer::socketName(), x.display());
        QVERIFY2(weston.isRunning(), "weston does not start on X (package weston)");
        XProbe probe(x.display());
        const xcb_window_t output = probe.waitForWindow("Weston Compositor - screen0");
        QVERIFY2(output, "weston shows no output window");
        const QRect outputArea = probe.geometry(output);

        QTemporaryDir home;
        const QProcessEnvironment env = weston.clientEnvironment(home);
        QProcess editor;
        editor.setProcessEnvironment(env);
        editor.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        editor.start(QStringLiteral(DORVALE_EDITOR), {});
        QVERIFY(editor.waitForStarted(10000));

        const QRect face = settledMemoFace(probe, outputArea);
        QVERIFY2(face.isValid(), "the editing area never showed");
        // The client area from the memo's place in the design (96 dpi); the title bar
        // above it.
        const WindowLayout &layout = *designLayoutAt(96);
        const QPoint client = face.topLeft() - (layout.memo.topLeft() + QPoint(1, 1)) * scale;
        const int width = layout.client.width() * scale;
        const int titleMiddle = client.y() - 12 * scale;
        const int closeLeft = client.x() + width - 24 * scale;

        XUser user(x);
        for (int at = client.x() + 2 * scale; at < closeLeft; at += 6 * scale)
            TRY(user.click(QPoint(at, titleMiddle)));
        TRY(user.run({QStringLiteral("mousemove"), QString::number(client.x() + width / 2),
                      QString::number(titleMiddle), QStringLiteral("click"),
                      QStringLiteral("--repeat"), QStringLiteral("2"), QStringLiteral("1")}));
        TRY(user.moveTo(client + QPoint(width / 2, 100 * scale)));
        QVERIFY2(editor.state() == QProcess::Running, editor.readAllStandardError().constData());
        QCOMPARE(settledMemoFace(probe, outputArea), face);

        TRY(user.click(QPoint(client.x() + width - 11 * scale, titleMiddle)));
        QVERIFY2(editor.waitForFinished(20000), "the close control did not close the window");
        const QByteArray errors = editor.readAllStandardError();
        QCOMPARE(editor.exitStatus(), QProcess::NormalExit);
        QVERIFY2(editor.exitCode() == 0, errors.constData());
        QVERIFY2(!errors.contains("rotocol error"), errors.constData());
    }
};

QTEST_MAIN(TestWaylandTitleBar)
#include "tst_waylandtitlebar.moc"
