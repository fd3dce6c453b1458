// Start-up: from process start to the window's first paint, the editor against a
// bare Qt window with the same widgets, started in turns in the same run.
// Target: the editor's median within 1.15 times the bare window's.

#include "bench/Figures.h"

#include <QElapsedTimer>
#include <QList>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kRounds = 25;
constexpr double kTarget = 1.15;

double startOnce(const char *mode)
{
    // No recovery copies: the start as the user knows it.
    static const QTemporaryDir noCopies;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_STATE_HOME"), noCopies.path());
    child.setProcessEnvironment(env);
    child.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    child.start(QStringLiteral(BENCH_STARTUP_CHILD), {QString::fromLatin1(mode)});
    if (!child.waitForStarted(10000))
        return -1;
    while (!child.canReadLine()) {
        if (!child.waitForReadyRead(30000))
            return -1;
    }
    const double ms = clock.nsecsElapsed() / 1e6;
    child.waitForFinished(10000);
    return child.readLine().trimmed() == "painted" ? ms : -1;
}

} // namespace

int main()
{
    // Warm the file cache for both before measuring.
    startOnce("bare");
    startOnce("editor");

    QList<double> editor;
    QList<double> bare;
    for (int round = 0; round < kRounds; ++round) {
        const double b = startOnce("bare");
        const double e = startOnce("editor");
        if (b < 0 || e < 0) {
            std::fprintf(stderr, "a start did not reach its first paint\n");
            return 2;
        }
        bare.append(b);
        editor.append(e);
    }
    const Spread e = spread(editor);
    const Spread b = spread(bare);
    const double ratio = e.median / b.median;
    std::printf("start to first paint in ms, median [min, max] of %d:\n"
                "  editor       %6.1f [%6.1f, %6.1f]\n"
                "  bare window  %6.1f [%6.1f, %6.1f]\n"
                "  ratio %.3f (target <= %.2f)\n",
                kRounds, e.median, e.min, e.max, b.median, b.min, b.max, ratio, kTarget);
    return ratio <= kTarget ? 0 : 1;
}
