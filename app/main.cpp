#include "app/DisplayPlatform.h"
#include "app/ErrorGuard.h"
#include "app/Signals.h"
#include "app/Startup.h"
#include "script/Clock.h"
#include "script/IntlSettings.h"
#include "ui/Unit1.h"

#include <QApplication>

#include <cstdio>
#include <unistd.h>

namespace {

// What Qt says while it connects to the display; printed only if it goes on.
QStringList g_startMessages;

// Without a display Qt gives up with several lines and an abort; end with our
// exit code and one line instead, never a core dump.
void quietStart(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtFatalMsg) {
        g_startMessages.append(message);
        return;
    }
    const QString reason = g_startMessages.isEmpty() ? message : g_startMessages.constFirst();
    std::fprintf(stderr, "%s: no display to show the window on (%s)\n",
                 kApplicationTitle.toLocal8Bit().constData(),
                 reason.simplified().toLocal8Bit().constData());
    std::fflush(stderr);
    ::_exit(ExitFailed);
}

} // namespace

int main(int argc, char *argv[])
{
    IgnoreFileSizeSignal();
    ChooseDisplayPlatform();
    qInstallMessageHandler(quietStart);
    QApplication::setApplicationName(QStringLiteral("dorvale-script-editor"));
    QApplication::setDesktopFileName(QStringLiteral("org.dorvale.ScriptEditor"));
    PrepareScreenScaling();
    QApplication app(argc, argv);
    qInstallMessageHandler(nullptr);
    for (const QString &message : std::as_const(g_startMessages))
        qWarning("%s", qPrintable(message));

    const SystemClock clock;
    // RunEditor has read the regional settings by the time it builds the window.
    return RunEditor(app, [&clock] { return std::make_unique<TForm1>(clock, IntlSettings()); });
}
