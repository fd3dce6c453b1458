/*
 * Turns an exception that leaves a handler into an error box. InstallErrorGuard registers
 * showFailures, which runs the handler, takes the text from FailureMessage and returns false once
 * the box is closed, or true when nothing was thrown.
 */
#include "app/ErrorGuard.h"

#include "components/HandlerGuard.h"
#include "components/MessageBoxes.h"
#include "script/ScriptError.h"

#include <new>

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
    ShowErrorBox(message + u'.', kApplicationTitle);
    return false;
}

} // namespace

QString FailureMessage(const std::exception &failure)
{
    if (const auto *own = dynamic_cast<const EScriptError *>(&failure))
        return own->message();
    if (dynamic_cast<const std::bad_alloc *>(&failure))
        return ErrorText::outOfMemory;
    // what() is plain bytes, read here in the locale's encoding.
    return QString::fromLocal8Bit(failure.what());
}

void InstallErrorGuard()
{
    SetHandlerGuard(showFailures);
}
