#include "app/FontconfigWarmup.h"

#include <fontconfig/fontconfig.h>
#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

#include <csignal>
#include <cstdlib>
#include <pthread.h>
#include <string>
#include <system_error>

namespace {

// Qt's platform plugin takes the launcher's startup token out of the environment
// while it connects. At the end of the list, its removal moves no other variable,
// so a lookup on the helper thread cannot miss one.
void moveStartupTokensLast()
{
    for (const char *name : {"DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN"}) {
        if (const char *value = std::getenv(name)) {
            const std::string kept = value;
            ::unsetenv(name);
            ::setenv(name, kept.c_str(), 1);
        }
    }
}

// fontconfig from 2.17 on takes a reference to its configuration in every FcInit, Qt's
// own among them, and Qt gives back one at its end: the configuration loaded here stays
// until the process ends, as it did before. The leak checker is told so for this one
// load, and only on this thread; every other allocation is still checked.
void loadConfiguration()
{
#ifdef __SANITIZE_ADDRESS__
    __lsan_disable();
#endif
    FcInit();
#ifdef __SANITIZE_ADDRESS__
    __lsan_enable();
#endif
}

} // namespace

FontconfigWarmup::FontconfigWarmup()
{
    moveStartupTokensLast();
    // Signals for the process stay the main thread's: the helper starts with all blocked.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    try {
        m_thread = std::thread(loadConfiguration);
    } catch (const std::system_error &) {
        // No thread: Qt loads the configuration itself, only later.
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void FontconfigWarmup::join()
{
    if (m_thread.joinable())
        m_thread.join();
}
