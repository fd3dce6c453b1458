#include "tests/support/ChildProcess.h"
#include "tests/support/DesignLayouts.h"
#include "tests/support/StepProblems.h"
#include "tests/support/WestonServer.h"
#include "tests/support/XProbe.h"
#include "tests/support/XServer.h"
#include "tests/support/XUser.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sys/prctl.h>

#include <algorithm>
#include <csignal>
#include <optional>

// The boxes' captions on a compositor that leaves the title bar to the program (weston):
// the real program on weston, which shows its output in a window of an X server of its
// own, read off that screen. "Whole" is the same title bar's drawing of the same
// caption on a window wide enough for anything: a box whose caption is cut or elided
// shows no such drawing anywhere on the screen.
namespace {

const QString kErrorCaption = QStringLiteral("Dorvale Menu Editor 1.0");
const QString kQuestionCaption =
    QStringLiteral("quorren error - gabbagabbahey! did you modify it?");
constexpr QRgb kMemoFace = 0xffff00ff; // the editing area's magenta
constexpr QRgb kWideFace = 0xff00ff00; // caption_window's green

int offBy(QRgb a, QRgb b)
{
    return qAbs(qRed(a) - qRed(b)) + qAbs(qGreen(a) - qGreen(b)) + qAbs(qBlue(a) - qBlue(b));
}

QRect areaOf(const QImage &shot, QRgb colour)
{
    QRect found;
    for (int y = 0; y < shot.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(shot.constScanLine(y));
        for (int x = 0; x < shot.width(); ++x) {
            if (line[x] == colour)
                found |= QRect(x, y, 1, 1);
        }
    }
    return found;
}

// The caption's drawing: its pixels that stand off the title bar's background.
// By shape, not by colour: a box's title bar may be a shade off the wide window's.
struct Drawing
{
    QList<QPoint> ink;   // far off the title bar's face
    QList<QPoint> clear; // the face itself
    QSize size;
};

// The caption on the title bar above `face`: of the runs of columns with ink (a
// gradient runs down a title bar, not across) parted by gaps wider than a word's, the
// widest; the buttons and an icon lie apart from it.
std::optional<Drawing> captionAbove(const QImage &shot, const QRect &face, int scale)
{
    // The title bar: the rows above the face that are mostly one colour; the desktop's
    // pattern above it is not.
    QList<QRgb> backgrounds;
    for (int y = face.top() - 1; y >= qMax(0, face.top() - 40 * scale); --y) {
        QHash<QRgb, int> counts;
        for (int x = face.left(); x <= face.right(); ++x)
            ++counts[shot.pixel(x, y)];
        QRgb background = 0;
        int most = 0;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
            if (it.value() > most) {
                most = it.value();
                background = it.key();
            }
        }
        if (most * 2 < face.width())
            break;
        backgrounds.prepend(background);
    }
    const QRect band(QPoint(face.left(), face.top() - int(backgrounds.size())),
                     QPoint(face.right(), face.top() - 1));
    QList<QList<bool>> ink(band.height(), QList<bool>(band.width(), false));
    QList<int> inkInColumn(band.width(), 0);
    for (int y = 0; y < band.height(); ++y) {
        for (int x = 0; x < band.width(); ++x) {
            if (offBy(shot.pixel(band.left() + x, band.top() + y), backgrounds[y]) > 60) {
                ink[y][x] = true;
                ++inkInColumn[x];
            }
        }
    }
    int bestFirst = -1;
    int bestLast = -1;
    for (int x = 0; x < band.width();) {
        if (!inkInColumn[x]) {
            ++x;
            continue;
        }
        const int first = x;
        int last = x;
        for (int gap = 0; x < band.width() && gap <= 10 * scale; ++x) {
            gap = inkInColumn[x] ? 0 : gap + 1;
            if (inkInColumn[x])
                last = x;
        }
        if (last - first > bestLast - bestFirst) {
            bestFirst = first;
            bestLast = last;
        }
    }
    if (bestFirst < 0)
        return std::nullopt;
    int top = band.height();
    int bottom = -1;
    for (int y = 0; y < band.height(); ++y) {
        for (int x = bestFirst; x <= bestLast; ++x) {
            if (ink[y][x]) {
                top = qMin(top, y);
                bottom = qMax(bottom, y);
            }
        }
    }
    Drawing drawing;
    drawing.size = QSize(bestLast - bestFirst + 1, bottom - top + 1);
    for (int y = top; y <= bottom; ++y) {
        for (int x = bestFirst; x <= bestLast; ++x) {
            const int off = offBy(shot.pixel(band.left() + x, band.top() + y), backgrounds[y]);
            if (off > 150)
                drawing.ink.append(QPoint(x - bestFirst, y - top));
            else if (off < 20)
                drawing.clear.append(QPoint(x - bestFirst, y - top));
        }
    }
    return drawing;
}

// Whether the screen shows the drawing somewhere: its ink off the face there, and the
// face clear where the drawing has none.
bool shows(const QImage &shot, const Drawing &drawing)
{
    if (drawing.ink.isEmpty() || drawing.clear.isEmpty())
        return false;
    const QPoint face = drawing.clear.first();
    const QPoint first = drawing.ink.first();
    for (int y = 0; y + drawing.size.height() <= shot.height(); ++y) {
        for (int x = 0; x + drawing.size.width() <= shot.width(); ++x) {
            const QPoint at(x, y);
            const QRgb background = shot.pixel(at + face);
            if (offBy(shot.pixel(at + first), background) <= 60)
                continue;
            const auto off = [&](const QPoint &p) {
                return offBy(shot.pixel(at + p), background) > 60;
            };
            if (std::all_of(drawing.ink.cbegin(), drawing.ink.cend(), off) &&
                std::none_of(drawing.clear.cbegin(), drawing.clear.cend(), off))
                return true;
        }
    }
    return false;
}

void startOn(QProcess &process, const QProcessEnvironment &env, const QString &program,
             const QStringList &arguments)
{
    process.setProcessEnvironment(env);
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    process.start(program, arguments);
}

} // namespace

class TestWaylandBoxCaptions : public QObject
{
    Q_OBJECT

private slots:
    void wholeCaptions_data()
    {
        QTest::addColumn<int>("scale");
        // weston scales its outputs by whole numbers: 96 and 192 dpi.
        QTest::newRow("scale 1") << 1;
        QTest::newRow("scale 2") << 2;
    }
    void wholeCaptions()
    {
        QFETCH(int, scale);
        XServer x(QSize(2200, 1700));
        TRY(x.start());
        XUser user(x);
        // The pointer off weston's output, so that it enters it as a person's does: an
        // output mapped under the pointer took no pointer on a busy machine.
        TRY(user.moveTo(QPoint(x.screenSize().width() - 10, x.screenSize().height() - 10)));
        WestonServer weston(scale, false, WestonServer::socketName(), x.display());
        QVERIFY2(weston.isRunning(), "weston does not start on X (package weston)");
        XProbe probe(x.display());
        const xcb_window_t output = probe.waitForWindow("Weston Compositor - screen0");
        QVERIFY2(output, "weston shows no output window");
        const QRect outputArea = probe.geometry(output);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QProcessEnvironment env = weston.clientEnvironment(home);
        const auto grab = [&] { return probe.grab(outputArea); };

        // Each caption whole, as the title bar draws it on a window that has the keyboard.
        QHash<QString, Drawing> whole;
        for (const QString &caption : {kErrorCaption, kQuestionCaption}) {
            QProcess wide;
            startOn(wide, env, QStringLiteral(DORVALE_CAPTION_WINDOW), {caption});
            QVERIFY2(wide.waitForStarted(10000), "caption_window does not start");
            QByteArray said;
            QTRY_VERIFY_WITH_TIMEOUT((said += wide.readAll()).contains("active"), 60000);
            std::optional<Drawing> last;
            for (QDeadlineTimer deadline(30000); !deadline.hasExpired(); QThread::msleep(100)) {
                const QImage shot = grab();
                const QRect face = areaOf(shot, kWideFace);
                std::optional<Drawing> now;
                if (face.isValid())
                    now = captionAbove(shot, face, scale);
                if (now && last && now->size == last->size && now->ink.size() == last->ink.size()) {
                    whole[caption] = *now;
                    break;
                }
                last = now;
            }
            QVERIFY2(whole.contains(caption),
                     qPrintable("no caption on the wide window: " + caption));
            qInfo("\"%s\" whole: %dx%d px", qPrintable(caption), whole[caption].size.width(),
                  whole[caption].size.height());
            stopChild(wide);
            QTRY_VERIFY_WITH_TIMEOUT(!areaOf(grab(), kWideFace).isValid(), 30000);
        }

        QProcess editor;
        startOn(editor, env, QStringLiteral(DORVALE_EDITOR), {home.filePath("missing.scr")});
        QVERIFY(editor.waitForStarted(10000));
        const auto shownWhole = [&](const QString &caption) -> QString {
            for (QDeadlineTimer deadline(60000); !deadline.hasExpired(); QThread::msleep(200)) {
                if (shows(grab(), whole[caption]))
                    return {};
                if (editor.state() != QProcess::Running)
                    return "the editor ended: " +
                           QString::fromLocal8Bit(editor.readAllStandardError());
            }
            const QString file = QStringLiteral("waylandboxcaptions-scale%1.png").arg(scale);
            grab().save(file);
            return QStringLiteral("\"%1\" is nowhere whole on the screen (%2)").arg(caption, file);
        };
        // Load's error box, at the start.
        TRY(shownWhole(kErrorCaption));
        // Keys go where the pointer is: into weston's output window.
        TRY(user.moveTo(outputArea.center()));
        TRY(user.keys({QStringLiteral("Return")}));
        QTRY_VERIFY_WITH_TIMEOUT(!shows(grab(), whole[kErrorCaption]), 30000);

        // The question on close, after a change: the close control at the title bar's
        // right end, above the client area found from the editing area's place in the
        // design (96 dpi).
        QRect face;
        for (QDeadlineTimer deadline(30000); !deadline.hasExpired(); QThread::msleep(100)) {
            const QRect now = areaOf(grab(), kMemoFace);
            if (now.isValid() && now == face)
                break;
            face = now;
        }
        QVERIFY2(face.isValid(), "the editing area never showed");
        const WindowLayout &layout = *designLayoutAt(96);
        const QPoint client =
            outputArea.topLeft() + face.topLeft() - (layout.memo.topLeft() + QPoint(1, 1)) * scale;
        const int width = layout.client.width() * scale;
        const QRect memo = face.translated(outputArea.topLeft());
        const QImage unchanged = probe.grab(memo);
        TRY(user.click(memo.center()));
        TRY(user.keys({QStringLiteral("x")}));
        // The change on the screen first: a close before it asks nothing.
        QTRY_VERIFY_WITH_TIMEOUT(probe.grab(memo) != unchanged, 30000);
        TRY(user.click(client + QPoint(width - 10 * scale, -13 * scale)));
        TRY(shownWhole(kQuestionCaption));
        stopChild(editor);
    }
};

QTEST_MAIN(TestWaylandBoxCaptions)
#include "tst_waylandboxcaptions.moc"
