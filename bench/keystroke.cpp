// One keystroke at the end of the editing area, in the real window, the repaint
// included: a typed character and the BackSpace that takes it back, timed apart.
// Each in a buffer that the character fills to its capacity of 65,532 bytes, one
// that holds a single screenful of the same lines, and an empty one, in turns and
// in blocks; the caret is on a new last line in each. Every key must change the
// text by its one byte and be followed by a paint of the editing area.
//
// The window keeps its recovery copy as the program does (its wait restarted by
// each key, the text taken and handed to the writer threads as typing goes on).
// What the copy costs is timed apart: the full buffer typed into once with the
// copy on and once with it off in each round, in alternating order, after one
// warm-up round of both. Those two blocks go on for 1.2 s each, so that the
// copy's wait ends inside them: the text taken once a second while typing goes
// on is in the figure, in the key that took it. So the ratio of the two means
// what the copy costs a keystroke, not what the machine did in between. The
// taking of the full text, which the key that ends the wait pays, is printed too.
//
// Target: for either key, the full buffer within 1.1 times the screenful. What a
// keystroke costs beyond the empty buffer is the widget walking and drawing the
// lines in view, which a screenful costs as well; so the size of the text itself
// is checked against the screenful, and the ratios to the empty buffer and of the
// copy on to off are printed.

#include "bench/Figures.h"
#include "script/Clock.h"
#include "ui/RecoveryKeeper.h"
#include "ui/Unit1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <optional>

namespace {

constexpr int kRounds = 15;
constexpr int kKeysPerBlock = 200;
// Longer than the copy's longest wait while typing goes on.
constexpr int kLongBlockMs = 1200;
constexpr double kTarget = 1.1;

// A script of ordinary lines, one byte short of the capacity, ending with a line break.
QByteArray almostFullScript()
{
    return scriptLines(ScriptBuffer::kCapacity).left(ScriptBuffer::kCapacity - 3) + "\r\n";
}

// The last lines of a script, more than the editing area shows.
QByteArray screenful(const QByteArray &script)
{
    qsizetype at = script.size() - 2;
    for (int lines = 0; lines < 40 && at > 0; ++lines)
        at = script.lastIndexOf("\r\n", at - 1);
    return script.mid(at + 2);
}

// Counts the paints of the editing area.
class PaintCounter : public QObject
{
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

struct Keystroke
{
    Qt::Key key;
    qsizetype change; // bytes the key adds to the text
};
constexpr Keystroke kTyped{Qt::Key_X, 1};
constexpr Keystroke kBackSpace{Qt::Key_Backspace, -1};

struct Block
{
    double typed = 0;     // ns per key
    double backSpace = 0; // ns per key
};

// One key and the paint it causes, in nanoseconds; -1 when the key did not reach
// the text or nothing was painted after it.
qint64 press(TMemo *memo, const PaintCounter &counter, Keystroke stroke)
{
    const qsizetype before = memo->byteCount();
    const int paintsBefore = counter.paints;
    QElapsedTimer clock;
    clock.start();
    QTest::keyClick(memo, stroke.key);
    QApplication::processEvents();
    const qint64 ns = clock.nsecsElapsed();
    if (memo->byteCount() != before + stroke.change || counter.paints == paintsBefore)
        return -1;
    return ns;
}

// A block of characters, each taken back by BackSpace; nothing when a key failed.
std::optional<Block> typeBlock(TMemo *memo, const PaintCounter &counter, int forMs = 0)
{
    qint64 typed = 0;
    qint64 backSpace = 0;
    QElapsedTimer clock;
    clock.start();
    int keys = 0;
    for (; forMs > 0 ? clock.elapsed() < forMs : keys < kKeysPerBlock; ++keys) {
        const qint64 t = press(memo, counter, kTyped);
        const qint64 b = press(memo, counter, kBackSpace);
        if (t < 0 || b < 0)
            return std::nullopt;
        typed += t;
        backSpace += b;
    }
    return Block{double(typed) / keys, double(backSpace) / keys};
}

// One buffer's blocks, typed characters and BackSpaces apart.
struct Series
{
    QList<double> typed;
    QList<double> backSpace;
    void add(const Block &block)
    {
        typed.append(block.typed);
        backSpace.append(block.backSpace);
    }
};

void printRow(const char *what, const Series &series)
{
    const Spread t = spread(series.typed);
    const Spread b = spread(series.backSpace);
    std::printf("  %-28s %6.1f [%6.1f, %6.1f]   %6.1f [%6.1f, %6.1f]\n", what, t.median / 1000,
                t.min / 1000, t.max / 1000, b.median / 1000, b.min / 1000, b.max / 1000);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const SystemClock clock;
    TForm1 window(clock, TIntlSettings());
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 2;
    TMemo *memo = window.Memo1;
    memo->setFocus();
    PaintCounter counter;
    memo->viewport()->installEventFilter(&counter);

    const QByteArray full = almostFullScript();
    const QByteArray screen = screenful(full);
    const auto prepare = [memo](const QByteArray &text) {
        memo->setText(text);
        QTest::keyClick(memo, Qt::Key_End, Qt::ControlModifier);
        QApplication::processEvents();
    };

    const QTemporaryDir state;
    const QString folder = state.filePath(QStringLiteral("dorvale"));
    // The window's own keeper, made and let go between blocks, never within one;
    // its writer threads are running before the block starts.
    std::optional<RecoveryKeeper> keeper;
    const auto copyOn = [&] {
        keeper.emplace(*memo, folder);
        keeper->copy().write({{}, 0, "started"});
        keeper->copy().waitUntilIdle(10000);
    };
    const auto copyOff = [&] { keeper.reset(); };

    Series empty;
    Series shown;
    Series filled;
    Series filledWithoutCopy;
    bool failed = false;
    Series longWithCopy;
    Series longWithoutCopy;
    const auto block = [&](const QByteArray &text, Series *series, bool keep, int forMs = 0) {
        prepare(text);
        const std::optional<Block> b = typeBlock(memo, counter, forMs);
        failed = failed || !b;
        if (b && keep)
            series->add(*b);
    };
    for (int round = -1; round < kRounds; ++round) { // round -1 warms up
        const bool keep = round >= 0;
        const bool onFirst = round % 2 != 0;
        for (const bool on : {onFirst, !onFirst}) {
            if (on) {
                copyOn();
                block({}, &empty, keep);
                block(screen, &shown, keep);
                block(full, &filled, keep);
                block(full, &longWithCopy, keep, kLongBlockMs);
                copyOff();
            } else {
                block(full, &filledWithoutCopy, keep);
                block(full, &longWithoutCopy, keep, kLongBlockMs);
            }
        }
        if (failed) {
            std::fprintf(stderr, "a key did not change the text or was not painted\n");
            return 2;
        }
    }
    // What the key that ends the copy's wait pays besides: the text taken and
    // handed to the writer, as the keeper does it.
    QList<double> taking;
    copyOn();
    prepare(full);
    for (int i = 0; i < kRounds; ++i) {
        QElapsedTimer clock;
        clock.start();
        keeper->copy().write({{}, i, memo->text()});
        taking.append(double(clock.nsecsElapsed()));
        keeper->copy().waitUntilIdle(10000);
    }
    copyOff();
    prepare(full);

    // The character really went in at the full end.
    QTest::keyClick(memo, Qt::Key_X);
    if (memo->byteCount() != ScriptBuffer::kCapacity)
        return 2;

    const auto ratio = [](const QList<double> &a, const QList<double> &b) {
        return spread(a).median / spread(b).median;
    };
    // Round by round, each on block beside the off block next to it in time: the
    // median of those ratios is what alternating the two is for.
    const auto pairedRatio = [](const QList<double> &on, const QList<double> &off) {
        QList<double> ratios;
        for (qsizetype i = 0; i < on.size() && i < off.size(); ++i)
            ratios.append(on[i] / off[i]);
        return spread(ratios);
    };
    const Spread typedCost = pairedRatio(longWithCopy.typed, longWithoutCopy.typed);
    const Spread backCost = pairedRatio(longWithCopy.backSpace, longWithoutCopy.backSpace);
    const double typedToScreen = ratio(filled.typed, shown.typed);
    const double backToScreen = ratio(filled.backSpace, shown.backSpace);
    std::printf("one keystroke and its paint, recovery copy on, in us: median [min, max] of %d "
                "blocks of %d\n"
                "  %-28s %-26s %s\n",
                kRounds, kKeysPerBlock, "", "typed character", "BackSpace");
    printRow(qPrintable(QStringLiteral("full buffer (%1 bytes)").arg(ScriptBuffer::kCapacity)),
             filled);
    printRow(qPrintable(QStringLiteral("one screenful (%1 bytes)").arg(screen.size())), shown);
    printRow("empty buffer", empty);
    printRow("full buffer, copy off", filledWithoutCopy);
    printRow(qPrintable(QStringLiteral("full, %1 s on end, copy on").arg(kLongBlockMs / 1000.0)),
             longWithCopy);
    printRow(qPrintable(QStringLiteral("full, %1 s on end, copy off").arg(kLongBlockMs / 1000.0)),
             longWithoutCopy);
    std::printf("  full / screenful: typed %.3f, BackSpace %.3f (target <= %.2f)\n"
                "  full / empty:     typed %.3f, BackSpace %.3f\n"
                "  copy on / off:    typed %.3f [%.3f, %.3f], BackSpace %.3f [%.3f, %.3f] (full "
                "buffer, %.1f s on end; median [min, max] of the rounds' ratios, on and off in "
                "alternating order after one warm-up)\n"
                "  the full text taken for the copy: %.1f us, once a second while typing\n",
                typedToScreen, backToScreen, kTarget, ratio(filled.typed, empty.typed),
                ratio(filled.backSpace, empty.backSpace), typedCost.median, typedCost.min,
                typedCost.max, backCost.median, backCost.min, backCost.max, kLongBlockMs / 1000.0,
                spread(taking).median / 1000);
    return typedToScreen <= kTarget && backToScreen <= kTarget ? 0 : 1;
}
