// One keystroke at the end of the editing area, in the real window, the repaint
// included: a typed character and the BackSpace that takes it back, timed apart.
// Each in a buffer that the character fills to its capacity of 65,532 bytes, one
// that holds a single screenful of the same lines, and an empty one, in turns and
// in blocks; the caret is on a new last line in each. Every key must change the
// text by its one byte and be followed by a paint of the editing area.
//
// The window keeps its recovery copy as the program does, so every figure is
// with the copy on: its wait restarted by each key, the text taken and handed
// to the writer thread as typing goes on.
//
// Target: for either key, the full buffer within 1.1 times the screenful. What a
// keystroke costs beyond the empty buffer is the widget walking and drawing the
// lines in view, which a screenful costs as well; so the size of the text itself
// is checked against the screenful, and the ratio to the empty buffer is printed.

#include "bench/Figures.h"
#include "script/Clock.h"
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
std::optional<Block> typeBlock(TMemo *memo, const PaintCounter &counter)
{
    qint64 typed = 0;
    qint64 backSpace = 0;
    for (int i = 0; i < kKeysPerBlock; ++i) {
        const qint64 t = press(memo, counter, kTyped);
        const qint64 b = press(memo, counter, kBackSpace);
        if (t < 0 || b < 0)
            return std::nullopt;
        typed += t;
        backSpace += b;
    }
    return Block{double(typed) / kKeysPerBlock, double(backSpace) / kKeysPerBlock};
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

    // First the full buffer without the copy, for what the copy itself costs.
    Series filledWithoutCopy;
    for (int round = -1; round < kRounds; ++round) {
        prepare(full);
        const std::optional<Block> p = typeBlock(memo, counter);
        if (!p) {
            std::fprintf(stderr, "a key did not change the text or was not painted\n");
            return 2;
        }
        if (round >= 0)
            filledWithoutCopy.add(*p);
    }
    const QTemporaryDir state;
    window.KeepRecoveryCopies(state.filePath(QStringLiteral("dorvale")));

    Series empty;
    Series shown;
    Series filled;
    for (int round = -1; round < kRounds; ++round) { // round -1 warms up
        prepare({});
        const std::optional<Block> e = typeBlock(memo, counter);
        prepare(screen);
        const std::optional<Block> s = typeBlock(memo, counter);
        prepare(full);
        const std::optional<Block> f = typeBlock(memo, counter);
        if (!e || !s || !f) {
            std::fprintf(stderr, "a key did not change the text or was not painted\n");
            return 2;
        }
        if (round >= 0) {
            empty.add(*e);
            shown.add(*s);
            filled.add(*f);
        }
    }
    // The character really went in at the full end.
    QTest::keyClick(memo, Qt::Key_X);
    if (memo->byteCount() != ScriptBuffer::kCapacity)
        return 2;

    const auto ratio = [](const QList<double> &a, const QList<double> &b) {
        return spread(a).median / spread(b).median;
    };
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
    std::printf("  full / screenful: typed %.3f, BackSpace %.3f (target <= %.2f)\n"
                "  full / empty:     typed %.3f, BackSpace %.3f\n"
                "  copy on / off:    typed %.3f, BackSpace %.3f (full buffer)\n",
                typedToScreen, backToScreen, kTarget, ratio(filled.typed, empty.typed),
                ratio(filled.backSpace, empty.backSpace),
                ratio(filled.typed, filledWithoutCopy.typed),
                ratio(filled.backSpace, filledWithoutCopy.backSpace));
    return typedToScreen <= kTarget && backToScreen <= kTarget ? 0 : 1;
}
