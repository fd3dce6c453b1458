#include "app/FontconfigWarmup.h"

#include <fontconfig/fontconfig.h>

#include <system_error>

FontconfigWarmup::FontconfigWarmup()
{
    try {
        m_thread = std::thread([] { FcInit(); });
    } catch (const std::system_error &) {
        // No thread: Qt loads the configuration itself, only later.
    }
}

void FontconfigWarmup::join()
{
    if (m_thread.joinable())
        m_thread.join();
}
