/*
 * Gives the process one last run of a callback before a signal or exit() ends it. The signal
 * handler puts the number into a pipe, and a notifier on the event loop reads it, runs the
 * callback and ends the process by that signal. Both ways out share g_ending, so the callback
 * starts at most once.
 */
#include "app/SessionSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

int g_pipe[2] = {-1, -1};
std::function<void()> g_lastWrite;
bool g_ending = false;

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};

void onSignal(int number)
{
    const int saved = errno;
    const char byte = char(number);
    // A full pipe already holds a signal that ends the process.
    [[maybe_unused]] const ssize_t put = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

void writeLast()
{
    if (g_ending || !g_lastWrite)
        return;
    // Set before the call: an exit() from inside the callback reaches atExit, which then does not
    // start it again.
    g_ending = true;
    g_lastWrite();
}

void endBySignal(int number)
{
    writeLast();
    ::signal(number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    // A blocked signal would stay pending after raise(). The _exit is reached only if the raise
    // returns, with 143 for SIGTERM (128 + 15).
    sigaddset(&only, number);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(number);
    ::_exit(128 + number);
}

// Qt's platform plugins leave with exit() when the display connection breaks;
// the window and its text are still there.
void atExit()
{
    writeLast();
}

} // namespace

void InstallSessionSignals(std::function<void()> lastWrite)
{
    g_lastWrite = std::move(lastWrite);
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto *notifier =
        new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char byte = 0;
        if (::read(g_pipe[0], &byte, 1) == 1)
            endBySignal(int(byte));
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : kSignals)
        ::sigaction(number, &action, nullptr);
    std::atexit(atExit);
}
