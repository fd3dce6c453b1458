#pragma once

#include <thread>

// Loads fontconfig's configuration and font caches on a helper thread while the
// main thread connects to the display; Qt's first font lookup would otherwise do
// it on the main thread. Joined before Qt asks fontconfig anything; whatever the
// load comes to, Qt's own call finds it or does the same again.
// fontconfig reads the environment meanwhile: start it once the environment is
// settled, and change none until it is joined.
class FontconfigWarmup
{
public:
    FontconfigWarmup();
    ~FontconfigWarmup() { join(); }
    FontconfigWarmup(const FontconfigWarmup &) = delete;
    FontconfigWarmup &operator=(const FontconfigWarmup &) = delete;

    void join();

private:
    std::thread m_thread;
};
