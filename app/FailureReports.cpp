/*
 * Puts exceptions into words for two boxes. InstallErrorGuard registers showFailures, which runs a
 * handler and shows the error box if it throws; ShowFatalFailure takes an exception already caught
 * and shows the fatal box through showFatal and FatalErrorText. Both paths end the message with
 * WithFinalStop.
 */
#include "app/FailureReports.h"

#include "app/ApplicationTitle.h"
#include "components/HandlerGuard.h"
#include "components/MessageBoxes.h"
#include "script/ScriptError.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdlib>
#include <cxxabi.h>
#include <new>
#include <typeinfo>

namespace {

bool showFailures(const std::function<void()> &handler)
{
    QString message;
    try {
        handler();
        return true;
    } catch (const std::exception &failure) {
        message = FailureMessage(failure);
    } catch (...) {
        message = kUnknownFailureMessage;
    }
    // Shown outside the catch: the box runs an event loop of its own.
    ShowErrorBox(WithFinalStop(message), kApplicationTitle);
    return false;
}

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
    // The catch-all in ShowFatalFailure passes on whatever type the runtime reports, which may be
    // none.
    if (!type)
        return QStringLiteral("?");
    int status = 0;
    char *name = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    // Copied before the buffer is freed, which __cxa_demangle allocates with malloc. If demangling
    // fails, the raw name is shown and free gets a null pointer, which it ignores.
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

} // namespace

QString FailureMessage(const std::exception &failure)
{
    if (const auto *own = dynamic_cast<const EScriptError *>(&failure))
        return own->message();
    if (dynamic_cast<const std::bad_alloc *>(&failure))
        return ErrorText::outOfMemory;
    return QString::fromLocal8Bit(failure.what());
}

QString WithFinalStop(const QString &message)
{
    if (message.isEmpty() || message.endsWith(u'.'))
        return message;
    return message + u'.';
}

void InstallErrorGuard()
{
    SetHandlerGuard(showFailures);
}

QString FatalErrorText(const QString &kind, const QString &module, const QString &location,
                       const QString &message)
{
    // The kind is cut to its first 31 characters. Filling all places in one pass leaves percent
    // signs in the message alone.
    return QStringLiteral("Exception %1 in\nModul %2 bei %3.\n%4\n")
        .arg(kind.left(31), module, location, WithFinalStop(message));
}

// Ours by their own kinds; running out of memory as the system's own kind; anything
// else by its type.
void ShowFatalFailure(const std::exception_ptr &failure)
{
    try {
        // Needs a non-null pointer. The handlers run from the particular to the general:
        // std::exception placed earlier would also take std::bad_alloc.
        std::rethrow_exception(failure);
    } catch (const EScriptError &own) {
        showFatal(QString::fromLatin1(own.kind()), describe(own.location()), own.message());
    } catch (const std::bad_alloc &outOfMemory) {
        showFatal(QStringLiteral("EOutOfMemory"), QStringLiteral("?"), FailureMessage(outOfMemory));
    } catch (const std::exception &other) {
        // typeid on the reference gives the type actually thrown, not std::exception.
        showFatal(readableTypeName(&typeid(other)), QStringLiteral("?"), FailureMessage(other));
    } catch (...) {
        showFatal(readableTypeName(abi::__cxa_current_exception_type()), QStringLiteral("?"),
                  kUnknownFailureMessage);
    }
}
