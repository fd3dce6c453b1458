#include "storage/FileIo.h"

#include <cerrno>
#include <unistd.h>

bool WriteAllAt(int fd, const char *data, size_t size, off_t at)
{
    while (size > 0) {
        const ssize_t done = ::pwrite(fd, data, size, at);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        data += done;
        size -= size_t(done);
        at += done;
    }
    return true;
}

ssize_t ReadSomeAt(int fd, char *data, size_t size, off_t at)
{
    ssize_t got;
    do {
        got = ::pread(fd, data, size, at);
    } while (got < 0 && errno == EINTR);
    return got;
}

bool SyncFile(int fd)
{
    int result;
    do {
        result = ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}
