/*
 * Turns the path the user gave into the folder and name to save under. ResolveTarget has
 * followLinks replace the path by each link's target in turn, with mayFollow asked before every
 * hop, and then splits the result at its last slash. Only links at the final name are followed
 * here; those among the folders before it are left to the system.
 */
#include "storage/TargetPath.h"

#include "storage/Folder.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kMaxLinkHops = 40; // as the kernel's own limit

QByteArray folderOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return ".";
    return slash == 0 ? QByteArray("/") : path.left(slash);
}

bool mayFollow(const QByteArray &link, const struct stat &info)
{
    struct stat folder;
    return ::stat(folderOf(link).constData(), &folder) == 0 && !MayBePlanted(folder, info);
}

bool followLinks(QByteArray &path)
{
    for (int hops = 0; hops <= kMaxLinkHops; ++hops) {
        struct stat info;
        // A name that does not exist yet is a valid end, also behind a dangling link.
        if (::lstat(path.constData(), &info) != 0)
            return errno == ENOENT;
        if (!S_ISLNK(info.st_mode))
            return true;
        if (!mayFollow(path, info))
            return false;
        // One byte more than the link should need: a 12-byte target gets 13, and a result that
        // fills all 13 may be cut short and is refused. Links that report size 0 get PATH_MAX.
        QByteArray target(qsizetype(info.st_size > 0 ? info.st_size : PATH_MAX) + 1,
                          Qt::Uninitialized);
        const ssize_t got = ::readlink(path.constData(), target.data(), size_t(target.size()));
        if (got <= 0 || got >= target.size())
            return false;
        target.truncate(got);
        // A relative target counts from the link's own folder: "b/c" read from "/a/l" becomes
        // "/a/b/c".
        path = target.startsWith('/') ? target : folderOf(path) + '/' + target;
    }
    return false;
}

} // namespace

bool ResolveTarget(const QString &path, TargetPath *target)
{
    QByteArray resolved = QFile::encodeName(path);
    // A link's target that ends in "/" names a folder, never a file.
    if (resolved.isEmpty() || resolved.endsWith('/') || !followLinks(resolved) ||
        resolved.endsWith('/'))
        return false;
    target->folder = folderOf(resolved);
    target->name = resolved.mid(resolved.lastIndexOf('/') + 1);
    return true;
}
