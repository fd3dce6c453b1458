#pragma once

#include <QString>

#include <functional>
#include <memory>

class TForm;
class QApplication;

// The exit codes of the process.
enum ExitCode { ExitClosed = 0, ExitFailed = 1 };

// Starts the editor in an application object that exists already: failure
// reporting, regional settings, title, the main window built hidden, then the
// event loop. Returns the process's exit code.
int RunEditor(QApplication &app, const std::function<std::unique_ptr<TForm>()> &createMainWindow);

// The fatal box's three lines for a failure before the event loop.
QString FatalErrorText(const QString &kind, const QString &module, const QString &location,
                       const QString &message);
