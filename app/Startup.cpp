#include "Startup.h"

#include "ErrorGuard.h"
#include "Glyphs.h"
#include "IntlSettings.h"
#include "MessageBoxes.h"
#include "ScriptError.h"
#include "TForm.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QPixmap>
#include <QWidget>

#include <typeinfo>

#if QT_CONFIG(sessionmanager)
#include <QSessionManager>
#endif

namespace {

QString describe(const CodeLocation &at)
{
    return QStringLiteral("%1:%2 (%3)")
        .arg(QFileInfo(QString::fromUtf8(at.file)).fileName())
        .arg(at.line)
        .arg(QString::fromUtf8(at.function));
}

void showFatal(const std::exception &failure)
{
    const auto *own = dynamic_cast<const EScriptError *>(&failure);
    const QString kind =
        own ? QString::fromLatin1(own->kind()) : QString::fromLatin1(typeid(failure).name());
    const QString location = own ? describe(own->location()) : QStringLiteral("?");
    const QString module = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    ShowFatalErrorBox(FatalErrorText(kind, module, location, FailureMessage(failure)),
                      QStringLiteral("Anwendungsfehler"));
}

} // namespace

QString FatalErrorText(const QString &kind, const QString &module, const QString &location,
                       const QString &message)
{
    const bool needsStop = !message.isEmpty() && !message.endsWith(u'.');
    return QStringLiteral("Exception %1 in\nModul %2 bei %3.\n%4%5\n")
        .arg(kind.left(31), module, location, message, needsStop ? QStringLiteral(".") : QString());
}

void PrepareScreenScaling()
{
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::Floor);
}

int RunEditor(QApplication &app, const std::function<std::unique_ptr<TForm>()> &createMainWindow)
{
    std::unique_ptr<TForm> mainWindow;
    try {
        InstallErrorGuard();
        LoadIntlSettings();
        QApplication::setWindowIcon(QIcon(QPixmap::fromImage(MainIcon())));
        mainWindow = createMainWindow();
        mainWindow->setWindowIconText(kApplicationTitle);
    } catch (const std::exception &failure) {
        showFatal(failure);
        return ExitFailed;
    }

#if QT_CONFIG(sessionmanager)
    // At logout the session manager asks first; a failed save keeps the session.
    QObject::connect(
        &app, &QGuiApplication::commitDataRequest, mainWindow.get(),
        [window = mainWindow.get()](QSessionManager &manager) {
            if (manager.allowsInteraction()) {
                const bool mayEnd = window->CloseQuery();
                manager.release();
                if (!mayEnd)
                    manager.cancel();
            }
        },
        Qt::DirectConnection);
#endif

    mainWindow->show();
    return app.exec() == 0 ? ExitClosed : ExitFailed;
}
