#include "app/CommandLine.h"
#include "app/DisplayPlatform.h"
#include "app/FontconfigWarmup.h"
#include "app/PrimaryMonitor.h"
#include "app/Signals.h"
#include "app/Startup.h"
#include "app/WaylandTitleBar.h"
#include "components/HandlerGuard.h"
#include "script/Clock.h"
#include "script/IntlSettings.h"
#include "storage/RecoveryCopy.h"
#include "ui/Unit1.h"

#include <QApplication>
#include <QDir>

#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

// What Qt says while it connects to the display; printed only if it goes on.
QStringList g_startMessages;
// The platform Qt was asked for and the folder it looks in first, to name a plugin
// that is not there.
QString g_platformRequest;
QString g_platformPluginPath;

// Without a display Qt gives up with several lines and an abort; end with our
// exit code and one line instead, never a core dump.
void quietStart(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtFatalMsg) {
        // Inside Qt's frames: a message that cannot be kept is left out.
        try {
            g_startMessages.append(message);
        } catch (...) {
        }
        return;
    }
    const QString missing = NoSuchPlatform(g_platformRequest, g_platformPluginPath);
    const QString reason = g_startMessages.isEmpty() ? message : g_startMessages.constFirst();
    const QString line =
        !missing.isEmpty()
            ? missing
            : QStringLiteral("no display to show the window on (%1)").arg(reason.simplified());
    std::fprintf(stderr, "%s: %s\n", kProgramName.toLocal8Bit().constData(),
                 line.toLocal8Bit().constData());
    std::fflush(stderr);
    ::_exit(ExitFailed);
}

// The program's name and Qt's own options, for the application object, which keeps
// pointers into them for its whole life.
class QtArguments
{
public:
    QtArguments(const char *program, const QStringList &options)
    {
        m_bytes.emplace_back(program);
        for (const QString &option : options)
            m_bytes.push_back(option.toLocal8Bit());
        for (QByteArray &bytes : m_bytes)
            m_pointers.push_back(bytes.data());
        m_pointers.push_back(nullptr);
        count = int(m_bytes.size());
    }
    char **vector() { return m_pointers.data(); }
    int count;

private:
    std::vector<QByteArray> m_bytes;
    std::vector<char *> m_pointers;
};

// Help and version go to standard output; a failed write must not report success.
int print(const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stdout);
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return ExitClosed;
    std::fprintf(stderr, "%s: cannot write to standard output\n",
                 kProgramName.toLocal8Bit().constData());
    return ExitFailed;
}

} // namespace

int main(int argc, char *argv[])
{
    // The parser skips the first entry, which a caller may leave out (argc 0).
    QStringList arguments{argc > 0 ? QString::fromLocal8Bit(argv[0]) : kProgramName};
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const CommandLine commandLine = ParseCommandLine(arguments, QDir::currentPath());
    switch (commandLine.action) {
    case CommandLine::PrintHelp:
    case CommandLine::PrintVersion:
        return print(commandLine.text);
    case CommandLine::UsageError:
        std::fputs(commandLine.text.toLocal8Bit().constData(), stderr);
        return ExitUsage;
    case CommandLine::Start:
        break;
    }
    // The display Qt is told to use is the one to look for.
    if (!commandLine.display.isEmpty())
        qputenv("DISPLAY", commandLine.display.toLocal8Bit());

    IgnoreFileSizeSignal();
    ChooseDisplayPlatform();
    UseOwnWaylandTitleBar();
    // As Qt reads them: the option before the variables.
    g_platformRequest = !commandLine.platform.isEmpty() ? commandLine.platform
                                                        : qEnvironmentVariable("QT_QPA_PLATFORM");
    g_platformPluginPath = !commandLine.platformPluginPath.isEmpty()
                               ? commandLine.platformPluginPath
                               : qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH");
    qInstallMessageHandler(quietStart);
    QApplication::setApplicationName(QStringLiteral("dorvale-script-editor"));
    QApplication::setDesktopFileName(QStringLiteral("org.dorvale.ScriptEditor"));
    PrepareScreenScaling();
    QtArguments qtArguments(argc > 0 ? argv[0] : "dorvale-script-editor", commandLine.qtArguments);
    FontconfigWarmup fontconfig; // the environment is settled from here on
    QApplication app(qtArguments.count, qtArguments.vector());
    fontconfig.join(); // before the window asks for its first font
    qInstallMessageHandler(nullptr);
    InstallPrimaryMonitorQuery();
    for (const QString &message : std::as_const(g_startMessages))
        qWarning("%s", qPrintable(message));

    const SystemClock clock;
    InstallSessionSignals([] {
        if (Form1)
            Form1->WriteRecoveryCopyNow();
    });
    TForm1 *window = nullptr;
    const bool withFile = !commandLine.file.isEmpty();
    const auto createWindow = [&](const TIntlSettings &settings) {
        auto form = std::make_unique<TForm1>(clock, settings);
        // A named file is loaded first; what an ended editor left is offered over it.
        form->KeepRecoveryCopies(RecoveryFolder(),
                                 withFile ? RecoveryOffer::ByCaller : RecoveryOffer::OnceShown);
        window = form.get();
        return form;
    };
    if (!withFile)
        return RunEditor(app, createWindow);
    return RunEditor(app, createWindow, [&] {
        RunGuarded([&] { window->loadNamedFile(commandLine.file); });
        window->OfferRecoveryCopies();
    });
}
