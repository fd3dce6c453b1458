#pragma once

#include <QString>

#include <functional>
#include <memory>

class TForm;
class QApplication;

// The exit codes of the process.
enum ExitCode { ExitClosed = 0, ExitFailed = 1, ExitUsage = 2 };

// Whole device pixels at every density: Qt's own ratio at 120, 144 or 168 dpi would
// stretch the 96-dpi layout by 1.25 to 1.75 and blur every glyph and frame line, where
// the design scales by the window font instead. Must run before the application object.
void PrepareScreenScaling();

// Starts the editor in an application object that exists already: failure
// reporting, regional settings, title, the main window built hidden, then the
// event loop. `firstCommand`, when given, runs as the loop's first event, once the
// window is shown, and its failure is reported as a command's. Returns the process's
// exit code.
int RunEditor(QApplication &app, const std::function<std::unique_ptr<TForm>()> &createMainWindow,
              const std::function<void()> &firstCommand = {});

// The fatal box's three lines for a failure before the event loop.
QString FatalErrorText(const QString &kind, const QString &module, const QString &location,
                       const QString &message);
