/*
 * Builds names for files beside a target, a fitted prefix plus a random suffix, and creates such
 * files so that an existing one is never opened.
 */
#include "storage/UniqueName.h"

#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kSuffixLength = 6;

} // namespace

QByteArray UniqueSuffix()
{
    // sizeof counts the closing null, hence the - 1 below: 62 characters, index 0 to 61.
    // looksLikeCopy accepts ASCII letters and digits only, so nothing else may be added.
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray suffix(kSuffixLength, Qt::Uninitialized);
    for (char &c : suffix)
        c = kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters - 1))];
    return suffix;
}

int CreateUniqueFile(int folderFd, const QByteArray &prefix, mode_t mode, QByteArray *name)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        *name = prefix + UniqueSuffix();
        const int fd = ::openat(folderFd, name->constData(),
                                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        // Only a name already taken is worth another try; any other error goes straight to the
        // caller with its errno.
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

QByteArray FittedPrefix(int folderFd, QByteArrayView head, const QByteArray &name,
                        QByteArrayView tail)
{
    const long limit = ::fpathconf(folderFd, _PC_NAME_MAX);
    const qsizetype longest = limit > 0 ? qsizetype(limit) : NAME_MAX;
    // Counted in bytes: with a limit of 255 and "." as head and tail, 247 remain for the name.
    qsizetype keep = longest - head.size() - tail.size() - kSuffixLength;
    if (keep < name.size()) {
        keep = qMax<qsizetype>(keep, 1);
        // Not inside a UTF-8 sequence: continuation bytes are 10xxxxxx.
        while (keep > 1 && (uchar(name[keep]) & 0xC0) == 0x80)
            --keep;
    }
    return head.toByteArray() + name.left(keep) + tail.toByteArray();
}
