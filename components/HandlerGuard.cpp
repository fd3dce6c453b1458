/*
 * Each handler goes through the installed guard while a depth counter is raised; callbacks queued
 * meanwhile run first in, first out once the counter is back at zero. Guard, counter and queue are
 * globals without a lock, so calls belong on one thread.
 */
#include "components/HandlerGuard.h"

#include <cstdio>
#include <exception>
#include <vector>

namespace {

bool reportToStandardError(const std::function<void()> &handler)
{
    try {
        handler();
        return true;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "unknown failure\n");
    }
    return false;
}

HandlerGuard g_guard = reportToStandardError;
int g_depth = 0;
std::vector<std::function<void()>> g_after;

void runAfterCommand()
{
    while (g_depth == 0 && !g_after.empty()) {
        // Taken out before it runs, since the callback may queue another and so move the vector's
        // elements.
        const std::function<void()> then = std::move(g_after.front());
        g_after.erase(g_after.begin());
        RunGuarded(then);
    }
}

} // namespace

void SetHandlerGuard(HandlerGuard guard)
{
    g_guard = guard ? guard : reportToStandardError;
}

bool RunGuarded(const std::function<void()> &handler)
{
    bool completed;
    {
        // Must end before the drain below, which does nothing while the depth is above zero.
        const CommandScope inside;
        completed = g_guard(handler);
    }
    runAfterCommand();
    return completed;
}

CommandScope::CommandScope()
{
    ++g_depth;
}

CommandScope::~CommandScope()
{
    --g_depth;
}

void AfterCommand(std::function<void()> then)
{
    g_after.push_back(std::move(then));
    runAfterCommand();
}

void RunAfterCommand()
{
    runAfterCommand();
}

bool InCommand()
{
    return g_depth > 0;
}
