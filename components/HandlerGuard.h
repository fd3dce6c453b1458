#pragma once

#include <functional>

// Our event handlers run inside a guard at the edge of Qt: no exception of ours
// may unwind through Qt's frames. The application installs the guard that shows
// a failure to the user; until then a failure goes to standard error.
using HandlerGuard = bool (*)(const std::function<void()> &handler);

void SetHandlerGuard(HandlerGuard guard);
// Returns false when the handler failed (the failure has been reported).
bool RunGuarded(const std::function<void()> &handler);

// Runs once no guarded handler is running any more: at once when none is, else
// when the outermost one (a command, with every box and wait inside it) has
// returned. What has to wait for the command to end, such as a close asked for
// in the middle of it.
void AfterCommand(std::function<void()> then);
// Whether a guarded handler is running.
bool InCommand();

// A stretch of a command that may run outside any guarded handler (a wait for a
// file called directly): AfterCommand holds back meanwhile.
class CommandScope
{
public:
    CommandScope();
    ~CommandScope();
    CommandScope(const CommandScope &) = delete;
    CommandScope &operator=(const CommandScope &) = delete;
};
// What AfterCommand held back, now that no command is running.
void RunAfterCommand();
