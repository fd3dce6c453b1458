#include "Clock.h"
#include "ErrorGuard.h"
#include "Startup.h"
#include "Unit1.h"

#include <QApplication>

#include <cstdio>
#include <unistd.h>

namespace {

// Qt gives up with a fatal message when there is no display to connect to; end
// with our exit code and one line instead of an abort and a core dump.
void fatalWithoutAbort(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    const QByteArray text = message.toLocal8Bit();
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s: %s\n", kApplicationTitle.toLocal8Bit().constData(),
                     text.constData());
        std::fflush(stderr);
        ::_exit(ExitFailed);
    }
    std::fprintf(stderr, "%s\n", text.constData());
}

} // namespace

int main(int argc, char *argv[])
{
    qInstallMessageHandler(fatalWithoutAbort);
    QApplication::setApplicationName(QStringLiteral("dorvale-script-editor"));
    QApplication::setDesktopFileName(QStringLiteral("org.dorvale.ScriptEditor"));
    QApplication app(argc, argv);
    qInstallMessageHandler(nullptr);

    const SystemClock clock;
    return RunEditor(app, [&clock] { return std::make_unique<TForm1>(clock); });
}
