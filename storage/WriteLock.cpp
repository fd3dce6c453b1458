#include "storage/WriteLock.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>

namespace {

// Another editor's save of a full script takes milliseconds; this bounds the
// wait for one that does not end.
constexpr int kWaitMs = 1000;
constexpr int kStepMs = 2;

} // namespace

Lock LockForWriting(int fd)
{
    struct flock whole = {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    for (int waited = 0;; waited += kStepMs) {
        if (::fcntl(fd, F_OFD_SETLK, &whole) == 0)
            return Lock::Taken;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EACCES)
            return Lock::Unsupported;
        if (waited >= kWaitMs)
            return Lock::Busy;
        const timespec step{0, kStepMs * 1000000L};
        ::nanosleep(&step, nullptr);
    }
}
