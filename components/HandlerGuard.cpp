#include "components/HandlerGuard.h"

#include <cstdio>
#include <exception>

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

} // namespace

void SetHandlerGuard(HandlerGuard guard)
{
    g_guard = guard ? guard : reportToStandardError;
}

bool RunGuarded(const std::function<void()> &handler)
{
    return g_guard(handler);
}
