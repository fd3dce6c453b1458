#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Who a child process runs as. Permission bits stop nothing for root, so a
// test that is root drops to these ids; one that is not stays who it is.
struct TestUser
{
    uid_t uid;
    gid_t gid;
    QList<gid_t> groups; // supplementary
};

// The current user, as a test that is not root runs everything.
inline TestUser CurrentUser()
{
    TestUser user{::getuid(), ::getgid(), {}};
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        user.groups.resize(count);
        user.groups.resize(::getgroups(count, user.groups.data()));
    }
    return user;
}

// As root, nobody with no groups; otherwise the current user.
inline TestUser NobodyOrCurrentUser()
{
    if (::geteuid() != 0)
        return CurrentUser();
    const passwd *nobody = ::getpwnam("nobody");
    return nobody ? TestUser{nobody->pw_uid, nobody->pw_gid, {}} : TestUser{65534, 65534, {}};
}

// The program as this user can start it: where a folder above it keeps others out (a
// build under a private home, as /root is), a copy of it in this folder, which the user
// must be able to reach.
inline QString ProgramReachableBy(const TestUser &user, const QString &program,
                                  const QString &folder)
{
    if (user.uid == ::geteuid())
        return program;
    bool reachable = true;
    for (QString at = QFileInfo(program).absoluteFilePath(); reachable;) {
        struct stat st;
        reachable = ::stat(QFile::encodeName(at).constData(), &st) == 0 && (st.st_mode & S_IXOTH);
        const QString above = QFileInfo(at).path();
        if (above == at)
            break;
        at = above;
    }
    if (reachable)
        return program;
    const QString copy = folder + u'/' + QFileInfo(program).fileName();
    QFile::remove(copy);
    if (!QFile::copy(program, copy) ||
        !QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                         QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                         QFile::ExeOther))
        return program;
    return copy;
}

// The exit code of a child that could not become its user.
constexpr int kDropFailedExit = 3;

struct ChildRun
{
    bool ended = false;      // within the deadline; otherwise it was killed
    bool dropFailed = false; // it could not become the user: the body never ran
    int signal = 0;          // the signal that ended it, 0 when it exited
    QByteArray result;       // what the body returned
};

// A child started by StartAsUser; FinishChild collects it.
struct StartedChild
{
    pid_t pid = -1;
    int resultFd = -1;
};

// Starts the body in a forked child as the user (as root: supplementary
// groups, group, then user id; otherwise only where the user is the current
// one) and returns at once, so that several children can run side by side.
inline StartedChild StartAsUser(const TestUser &user, const std::function<QByteArray()> &body)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return {};
    }
    if (pid == 0) {
        ::close(pipeFds[0]);
        const bool root = ::geteuid() == 0;
        if (root ? (::setgroups(size_t(user.groups.size()), user.groups.constData()) != 0 ||
                    ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0)
                 : user.uid != ::getuid())
            ::_exit(kDropFailedExit);
        const QByteArray result = body();
        for (qsizetype done = 0; done < result.size();) {
            const ssize_t put =
                ::write(pipeFds[1], result.constData() + done, size_t(result.size() - done));
            if (put <= 0)
                break;
            done += put;
        }
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    return {pid, pipeFds[0]};
}

// Waits for the child's result; one that outlives the deadline is killed.
inline ChildRun FinishChild(const StartedChild &child, int deadlineMs = 10000)
{
    ChildRun run;
    if (child.pid < 0)
        return run;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const int left = deadlineMs - int(clock.elapsed());
        pollfd ready{child.resultFd, POLLIN, 0};
        if (left <= 0 || ::poll(&ready, 1, left) <= 0)
            break;
        char chunk[4096];
        const ssize_t got = ::read(child.resultFd, chunk, sizeof chunk);
        if (got <= 0) {
            run.ended = true;
            break;
        }
        run.result.append(chunk, got);
    }
    ::close(child.resultFd);
    if (!run.ended)
        ::kill(child.pid, SIGKILL);
    int status = 0;
    while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    run.dropFailed = WIFEXITED(status) && WEXITSTATUS(status) == kDropFailedExit;
    return run;
}

// Runs the body in a child as the user and hands back what it returned.
inline ChildRun RunAsUser(const TestUser &user, const std::function<QByteArray()> &body,
                          int deadlineMs = 10000)
{
    return FinishChild(StartAsUser(user, body), deadlineMs);
}
