/*
 * Finds, makes and opens the folder for the user's private state. StateFolderPath derives the path
 * from the environment, and OpenPrivateFolder takes it, has the missing folders made if asked, and
 * checks owner and mode before handing out a descriptor. An empty path means that there is no
 * place, which OpenPrivateFolder reports as NoHome. SpareFolderPath only names an alternative; the
 * folder under the runtime directory is neither made nor checked there.
 */
#include "storage/StateFolder.h"

#include "storage/FileIo.h"

#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A relative HOME counts as none, so the password database is asked; the result is an absolute
// path or empty.
QByteArray homeFolder()
{
    const QByteArray home = qgetenv("HOME");
    if (home.startsWith('/'))
        return home;
    const passwd *user = ::getpwuid(::getuid());
    return user && user->pw_dir && user->pw_dir[0] == '/' ? QByteArray(user->pw_dir) : QByteArray();
}

QByteArray withoutFinalSlashes(QByteArray path)
{
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

// A missing folder can be made where the nearest folder on its way that is there
// lets the user add names.
bool couldBeMade(const QByteArray &path)
{
    // For /home/u/.local/state/dorvale with only /home/u present, this climbs past state and
    // .local, both ENOENT, and lets the rights on /home/u decide.
    QByteArray above = path;
    for (;;) {
        const qsizetype slash = above.lastIndexOf('/');
        if (slash < 0)
            return false;
        above = slash == 0 ? QByteArray("/") : above.left(slash);
        struct stat info;
        if (::stat(above.constData(), &info) == 0)
            return S_ISDIR(info.st_mode) && ::access(above.constData(), W_OK | X_OK) == 0;
        if (errno != ENOENT || above == "/")
            return false;
    }
}

} // namespace

QByteArray StateFolderPath()
{
    QByteArray base = qgetenv("XDG_STATE_HOME");
    // Unset, empty and relative values all fail this test and lead to the default under the home
    // folder.
    if (!base.startsWith('/')) {
        const QByteArray home = homeFolder();
        if (home.isEmpty())
            return {};
        base = home + "/.local/state";
    }
    return withoutFinalSlashes(base) + "/dorvale";
}

bool MakeStateFolder(const QByteArray &path)
{
    if (!path.startsWith('/'))
        return false;
    // Makes each folder from the top down: for "/a/b" first "/a", then, with no slash left, the
    // whole path. Starting at 1 skips the root.
    for (qsizetype slash = path.indexOf('/', 1);; slash = path.indexOf('/', slash + 1)) {
        const QByteArray step = slash < 0 ? path : path.left(slash);
        if (::mkdir(step.constData(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash < 0)
            break;
    }
    // mkdir gives EEXIST for a plain file of that name too, so only this check tells that a folder
    // is there.
    struct stat info;
    return ::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

FileDescriptor OpenPrivateFolder(const QByteArray &path, bool make, FolderTrouble *trouble)
{
    *trouble = FolderTrouble::None;
    if (!path.startsWith('/')) {
        *trouble = FolderTrouble::NoHome;
        return FileDescriptor();
    }
    // The result can be ignored: a folder that could not be made fails to open below, where the
    // trouble is worked out.
    if (make)
        MakeStateFolder(path);
    FileDescriptor fd = OpenFolder(AT_FDCWD, path, Link::Refuse);
    bool throughLink = false;
    if (!fd.valid()) {
        struct stat named;
        if (::lstat(path.constData(), &named) != 0) {
            if (errno == ENOENT && !make && couldBeMade(path))
                return fd;
            *trouble = errno == ENOENT ? FolderTrouble::CannotMake : FolderTrouble::CannotWrite;
            return fd;
        }
        // The first open refuses links, so a link gets a second one that follows it; throughLink
        // then makes the mode check stricter.
        if (S_ISLNK(named.st_mode)) {
            fd = OpenFolder(AT_FDCWD, path);
            throughLink = true;
        }
        if (!fd.valid()) {
            struct stat target;
            const bool folder = ::stat(path.constData(), &target) == 0 && S_ISDIR(target.st_mode);
            if (!folder && errno == ENOENT && throughLink)
                *trouble = FolderTrouble::CannotMake;
            else
                *trouble = folder ? FolderTrouble::CannotWrite : FolderTrouble::NotAFolder;
            return fd;
        }
    }
    // These checks ask the descriptor, so they hold for the folder opened even if the path is
    // renamed meanwhile. Order matters: a folder of mode 0775 is refused at once, while 0755 gets
    // as far as fchmod and becomes 0700. Reached through a link, 0755 is refused too, so a link's
    // target is never changed.
    struct stat info;
    if (::fstat(fd.get(), &info) != 0) {
        *trouble = FolderTrouble::CannotWrite;
    } else if (info.st_uid != ::geteuid()) {
        *trouble = FolderTrouble::OtherOwner;
    } else if ((info.st_mode & 022) || (throughLink && (info.st_mode & 077))) {
        // Others could have put files there, or could read what goes there.
        *trouble = FolderTrouble::OpenToOthers;
    } else if ((info.st_mode & 0700) != 0700 || ::faccessat(fd.get(), ".", W_OK | X_OK, 0) != 0) {
        // Not widened: the user made it so.
        *trouble = FolderTrouble::CannotWrite;
    } else if ((info.st_mode & 077) && ::fchmod(fd.get(), info.st_mode & 07700) != 0) {
        *trouble = FolderTrouble::OpenToOthers;
    }
    // Keeps the rule that a valid descriptor comes only with FolderTrouble::None.
    if (*trouble != FolderTrouble::None)
        fd.reset(-1);
    return fd;
}

QByteArray SpareFolderPath()
{
    const QByteArray runtime = withoutFinalSlashes(qgetenv("XDG_RUNTIME_DIR"));
    struct stat info;
    if (!runtime.startsWith('/') || ::stat(runtime.constData(), &info) != 0 ||
        !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077))
        return {};
    return runtime + "/dorvale";
}
