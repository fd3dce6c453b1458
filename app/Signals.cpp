#include "app/Signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace {

int g_pipe[2] = {-1, -1};
std::function<void()> g_lastWrite;
std::atomic_bool g_ending = false;
std::mutex g_writtenMutex;
std::condition_variable g_writtenWake;
bool g_written = false;
QtMessageHandler g_previousHandler = nullptr;

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};

void onSignal(int number)
{
    const int saved = errno;
    const char byte = char(number);
    // A full pipe already holds a signal that ends the process.
    [[maybe_unused]] const ssize_t put = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

// On the event thread only: the text lives there. From Qt's frames, a
// message handler and atexit: nothing leaves it.
void writeLast() noexcept
{
    if (!g_lastWrite || g_ending.exchange(true))
        return;
    try {
        g_lastWrite();
    } catch (...) {
        // The end goes ahead; the copy written last stays.
    }
    try {
        std::lock_guard lock(g_writtenMutex);
        g_written = true;
    } catch (...) {
        // A waiter's wait ends by its clock.
    }
    g_writtenWake.notify_all();
}

// Qt's Wayland plugin says this and then leaves with _exit(), skipping atexit,
// sometimes from its event reading thread; its X11 plugin says it before exit().
bool isDisplayLost(const QString &message)
{
    return message.startsWith(QLatin1String("The Wayland connection broke")) ||
           message.startsWith(QLatin1String("The Wayland connection experienced a fatal error")) ||
           message.startsWith(QLatin1String("The X11 connection broke"));
}

void onMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (g_previousHandler)
        g_previousHandler(type, context, message);
    // Called from inside Qt, on any of its threads.
    try {
        if (!isDisplayLost(message) || !QCoreApplication::instance())
            return;
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
            writeLast();
            return;
        }
        // Another thread is about to end the process: the event thread writes,
        // this one waits for it, though not for ever.
        QMetaObject::invokeMethod(QCoreApplication::instance(), &writeLast, Qt::QueuedConnection);
        std::unique_lock lock(g_writtenMutex);
        g_writtenWake.wait_for(lock, std::chrono::seconds(5), [] { return g_written; });
    } catch (...) {
        // Out of memory, mostly: the end goes ahead as Qt has it.
    }
}

void endBySignal(int number)
{
    writeLast();
    ::signal(number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, number);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(number);
    ::_exit(128 + number);
}

// Qt's X11 plugin leaves with exit() when the display connection breaks; the
// window and its text are still there.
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
    g_previousHandler = qInstallMessageHandler(onMessage);
}

void IgnoreFileSizeSignal()
{
    std::signal(SIGXFSZ, SIG_IGN);
}
