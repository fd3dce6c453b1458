#pragma once

#include <QString>

#include <functional>
#include <optional>

// Work on files that the window waits for without waiting itself. RunWaiting
// hands the work to the file worker (storage/FileWorker) and goes on with the
// application's events until it has ended: the windows paint and answer the
// window manager, timers and signals run. The user's input goes nowhere
// meanwhile, so no second command starts, and once the wait has lasted
// kBoxAfterMs a small box says which file it waits for ("Warte auf Datei …").
// Then RunWaiting returns, or rethrows the work's failure, as if the work had
// run here: the command's steps and messages go on as they would have.
//
// On any other thread than the application's, the work simply runs.

namespace Waiting {

// How long a wait goes on before its box shows.
constexpr int kBoxAfterMs = 500;
// The box's text; %1 is the file.
inline const QString kBoxText = QStringLiteral("Warte auf Datei %1 …");

} // namespace Waiting

void RunWaiting(const QString &file, const std::function<void()> &work);

template <typename Result>
Result RunWaiting(const QString &file, const std::function<Result()> &work)
{
    std::optional<Result> result;
    RunWaiting(file, [&] { result.emplace(work()); });
    return std::move(*result);
}

// Whether the application waits for a file now.
bool WaitingForFile();

// Once the user has left (the window closed, or the session ending, while a
// command waited): what is still to come of that command asks nothing more.
// Every box then takes its safe answer unshown (No; a notice or an error goes to
// standard error), and no file dialog opens.
void LeaveWithoutQuestions();
bool LeftWithoutQuestions();
