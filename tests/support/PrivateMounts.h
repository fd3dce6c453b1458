#pragma once

#include <QByteArray>
#include <QString>

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>

// Puts the calling process into a mount namespace of its own whose whole tree is
// private: what it (and every child it starts) mounts then never shows on the
// machine, and goes with the process however it ends, a failed check that
// returns early, a crash or ctest's kill alike. Only a process of one thread may
// change its namespace, so a test calls this before main, from the initialiser
// of a global. Empty once done; otherwise why not.
inline QString EnterPrivateMountNamespace()
{
    if (::unshare(CLONE_NEWNS) != 0)
        return QStringLiteral("no mount namespace of its own (%1)")
            .arg(QString::fromLocal8Bit(std::strerror(errno)));
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return QStringLiteral("its mount tree cannot be made private (%1)")
            .arg(QString::fromLocal8Bit(std::strerror(errno)));
    return {};
}

// Unmounts, should the test end before it did so itself.
class MountedAt
{
public:
    explicit MountedAt(const QByteArray &target) : m_target(target) {}
    ~MountedAt()
    {
        if (!m_target.isEmpty())
            ::umount2(m_target.constData(), MNT_DETACH);
    }
    MountedAt(const MountedAt &) = delete;
    MountedAt &operator=(const MountedAt &) = delete;

    // As umount(2): 0 once done.
    int unmount()
    {
        const int result = ::umount(m_target.constData());
        if (result == 0)
            m_target.clear();
        return result;
    }

private:
    QByteArray m_target;
};
