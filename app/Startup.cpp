#include "app/Startup.h"

#include "app/ErrorGuard.h"
#include "app/QtTranslations.h"
#include "components/HandlerGuard.h"
#include "components/MessageBoxes.h"
#include "components/TForm.h"
#include "script/IntlSettings.h"
#include "script/ScriptError.h"
#include "ui/Glyphs.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <cxxabi.h>
#include <new>
#include <typeinfo>

#if QT_CONFIG(sessionmanager)
#include "app/SessionEnd.h"
#endif

namespace {

QString describe(const CodeLocation &at)
{
    return QStringLiteral("%1:%2 (%3)")
        .arg(QFileInfo(QString::fromUtf8(at.file)).fileName())
        .arg(at.line)
        .arg(QString::fromUtf8(at.function));
}

// A C++ type as its source spells it, such as std::runtime_error.
QString readableTypeName(const std::type_info *type)
{
    if (!type)
        return QStringLiteral("?");
    int status = 0;
    char *name = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    const QString readable = QString::fromLatin1(status == 0 && name ? name : type->name());
    std::free(name);
    return readable;
}

void showFatal(const QString &kind, const QString &location, const QString &message)
{
    const QString module = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    ShowFatalErrorBox(FatalErrorText(kind, module, location, message),
                      QStringLiteral("Anwendungsfehler"));
}

// Ours by their own kinds; running out of memory as the system's own kind; anything
// else by its type.
void showFatal(const std::exception &failure)
{
    if (const auto *own = dynamic_cast<const EScriptError *>(&failure)) {
        showFatal(QString::fromLatin1(own->kind()), describe(own->location()), own->message());
        return;
    }
    const bool outOfMemory = dynamic_cast<const std::bad_alloc *>(&failure);
    showFatal(outOfMemory ? QStringLiteral("EOutOfMemory") : readableTypeName(&typeid(failure)),
              QStringLiteral("?"), FailureMessage(failure));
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

int RunEditor(QApplication &app, const std::function<std::unique_ptr<TForm>()> &createMainWindow,
              const std::function<void()> &firstCommand)
{
    std::unique_ptr<TForm> mainWindow;
    try {
        LoadQtTranslations();
        InstallErrorGuard();
        LoadIntlSettings();
        QApplication::setWindowIcon(QIcon(QPixmap::fromImage(MainIcon())));
        mainWindow = createMainWindow();
        mainWindow->setWindowIconText(kApplicationTitle);
    } catch (const std::exception &failure) {
        showFatal(failure);
        return ExitFailed;
    } catch (...) {
        showFatal(readableTypeName(abi::__cxa_current_exception_type()), QStringLiteral("?"),
                  kUnknownFailureMessage);
        return ExitFailed;
    }

#if QT_CONFIG(sessionmanager)
    new SessionEnd(app, *mainWindow);
#endif

    mainWindow->show();
    if (firstCommand)
        QTimer::singleShot(0, mainWindow.get(), [&firstCommand] { RunGuarded(firstCommand); });
    return app.exec() == 0 ? ExitClosed : ExitFailed;
}
