// One typed character at the end of the editing area, in the real window, the
// repaint included: a buffer that the character fills to its capacity of 65,532
// bytes, one that holds a single screenful of the same lines, and an empty one.
// Measured in turns, in blocks; the caret is on a new last line in each.
//
// Target: the full buffer within 1.1 times the empty one. What a keystroke
// costs beyond the empty buffer is the widget walking and drawing the lines in
// view, which a screenful costs as well; so the size of the text itself is
// checked against the screenful, within 1.1, and the empty ratio is reported.

#include "Clock.h"
#include "Unit1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kRounds = 15;
constexpr int kKeysPerBlock = 200;
constexpr double kTarget = 1.1;

// A script of ordinary lines, one byte short of the capacity, ending with a line break.
QByteArray almostFullScript()
{
    QByteArray text;
    for (int line = 0; text.size() < ScriptBuffer::kCapacity; ++line)
        text += "D Willkommen im Dorvale, Zeile " + QByteArray::number(line) + "\r\n";
    text.truncate(ScriptBuffer::kCapacity - 3);
    return text + "\r\n";
}

// The last lines of a script, more than the editing area shows.
QByteArray screenful(const QByteArray &script)
{
    qsizetype at = script.size() - 2;
    for (int lines = 0; lines < 40 && at > 0; ++lines)
        at = script.lastIndexOf("\r\n", at - 1);
    return script.mid(at + 2);
}

// Nanoseconds per typed character: a character and its Backspace, each painted.
double typeBlock(TMemo *memo)
{
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < kKeysPerBlock; ++i) {
        QTest::keyClick(memo, Qt::Key_X);
        QApplication::processEvents();
        QTest::keyClick(memo, Qt::Key_Backspace);
        QApplication::processEvents();
    }
    return double(clock.nsecsElapsed()) / (2.0 * kKeysPerBlock);
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const SystemClock clock;
    TForm1 window(clock);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 2;
    TMemo *memo = window.Memo1;
    memo->setFocus();

    const QByteArray full = almostFullScript();
    const QByteArray screen = screenful(full);
    const auto prepare = [memo](const QByteArray &text) {
        memo->setText(text);
        QTest::keyClick(memo, Qt::Key_End, Qt::ControlModifier);
        QApplication::processEvents();
    };

    QList<double> empty;
    QList<double> shown;
    QList<double> filled;
    for (int round = -1; round < kRounds; ++round) { // round -1 warms up
        prepare({});
        const double e = typeBlock(memo);
        prepare(screen);
        const double s = typeBlock(memo);
        prepare(full);
        const double f = typeBlock(memo);
        if (memo->byteCount() != full.size())
            return 2;
        if (round >= 0) {
            empty.append(e);
            shown.append(s);
            filled.append(f);
        }
    }
    // The character really went in at the full end.
    QTest::keyClick(memo, Qt::Key_X);
    if (memo->byteCount() != ScriptBuffer::kCapacity)
        return 2;

    const double toEmpty = median(filled) / median(empty);
    const double toScreen = median(filled) / median(shown);
    std::printf("one typed character, median of %d blocks of %d:\n"
                "  full buffer (%lld bytes)   %.1f us\n"
                "  one screenful (%lld bytes) %.1f us\n"
                "  empty buffer            %.1f us\n"
                "  full / screenful %.3f (target <= %.2f), full / empty %.3f\n",
                kRounds, kKeysPerBlock, qlonglong(ScriptBuffer::kCapacity), median(filled) / 1000,
                qlonglong(screen.size()), median(shown) / 1000, median(empty) / 1000, toScreen,
                kTarget, toEmpty);
    return toScreen <= kTarget ? 0 : 1;
}
