#pragma once

#include <functional>
#include <memory>

class TForm;
class QApplication;
struct TIntlSettings;

// The exit codes of the process.
enum ExitCode { ExitClosed = 0, ExitFailed = 1, ExitUsage = 2 };

// Builds the main window, hidden, with the regional settings start-up has read.
using MainWindowFactory = std::function<std::unique_ptr<TForm>(const TIntlSettings &)>;

// Starts the editor in an application object that exists already: failure
// reporting, regional settings, title, the main window built hidden, then the
// event loop. `firstCommand`, when given, runs as the loop's first event, once the
// window is shown, and its failure is reported as a command's. Returns the process's
// exit code.
int RunEditor(QApplication &app, const MainWindowFactory &createMainWindow,
              const std::function<void()> &firstCommand = {});
