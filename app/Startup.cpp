/*
 * Takes the editor from an application object to an exit code. Whatever is thrown before the
 * window is complete gets reported and ends the start without an event loop. The window is owned
 * here, so it outlives the loop and is destroyed on return.
 */
#include "app/Startup.h"

#include "app/ApplicationTitle.h"
#include "app/FailureReports.h"
#include "app/QtTranslations.h"
#include "components/HandlerGuard.h"
#include "components/TForm.h"
#include "script/IntlSettings.h"
#include "ui/Glyphs.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QTimer>

#if QT_CONFIG(sessionmanager)
#include "app/SessionEnd.h"
#endif

int RunEditor(QApplication &app, const MainWindowFactory &createMainWindow,
              const std::function<void()> &firstCommand)
{
    std::unique_ptr<TForm> mainWindow;
    try {
        LoadQtTranslations();
        InstallErrorGuard();
        const TIntlSettings settings = LoadIntlSettings();
        QApplication::setWindowIcon(QIcon(QPixmap::fromImage(MainIcon())));
        mainWindow = createMainWindow(settings);
        mainWindow->setWindowIconText(kApplicationTitle);
    } catch (...) {
        ShowFatalFailure(std::current_exception());
        return ExitFailed;
    }

#if QT_CONFIG(sessionmanager)
    new SessionEnd(app, *mainWindow);
#endif

    mainWindow->show();
    // The zero timer waits for exec() to run. The captured reference holds because firstCommand
    // outlives the loop.
    if (firstCommand)
        QTimer::singleShot(0, mainWindow.get(), [&firstCommand] { RunGuarded(firstCommand); });
    return app.exec() == 0 ? ExitClosed : ExitFailed;
}
