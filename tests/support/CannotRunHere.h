#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

// A row that cannot run on this machine (no root, no overlay, no FUSE, a file
// system without ACLs) fails: a skip that counts as a pass would hide the only
// catch of a fault. The run may allow kinds of skips by name, as
// DORVALE_ALLOW_SKIP=root,overlay,fuse (or "all") says; each allowed skip is
// then added to the file DORVALE_SKIP_LOG names, which tools/dev prints after
// the run. A row that needs what a release of the system does not package at
// all skips there whatever the run allows, and is listed apart.
inline bool SkipAllowed(const char *kind)
{
    const QList<QByteArray> allowed = qgetenv("DORVALE_ALLOW_SKIP").split(',');
    return allowed.contains(kind) || allowed.contains("all");
}

// Why a row skipped, as the first word of its line in the list.
enum class SkipReason { Allowed, NotInRelease };

inline void NoteSkip(const char *kind, const QString &why, SkipReason reason = SkipReason::Allowed)
{
    const QByteArray log = qgetenv("DORVALE_SKIP_LOG");
    if (log.isEmpty())
        return;
    const char *row = QTest::currentDataTag();
    const QByteArray line = (reason == SkipReason::Allowed ? "allowed " : "release ") +
                            QCoreApplication::applicationName().toUtf8() + ' ' +
                            QTest::currentTestFunction() +
                            (row ? QByteArray("(") + row + ')' : QByteArray()) + " [" + kind +
                            "]: " + why.toUtf8() + '\n';
    // One write of the whole line: the tests of a run append side by side.
    const int fd = ::open(log.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const ssize_t written = ::write(fd, line.constData(), size_t(line.size()));
    (void)written;
    ::close(fd);
}

// Ends the test function: skipped where the run allows this kind, failed otherwise.
#define CANNOT_RUN_HERE(kind, why)                                                                 \
    do {                                                                                           \
        const QString cannotRunWhy = (why);                                                        \
        if (!SkipAllowed(kind))                                                                    \
            QFAIL(qPrintable(QStringLiteral("cannot run here: %1 (DORVALE_ALLOW_SKIP=%2 lets a "   \
                                            "run skip it)")                                        \
                                 .arg(cannotRunWhy, QLatin1String(kind))));                        \
        NoteSkip(kind, cannotRunWhy);                                                              \
        QSKIP(                                                                                     \
            qPrintable(QStringLiteral("SKIPPED, as DORVALE_ALLOW_SKIP allows: ") + cannotRunWhy)); \
    } while (false)

// Ends the test function as skipped: this release has nothing the row could test.
#define NOT_IN_THIS_RELEASE(kind, why)                                                             \
    do {                                                                                           \
        const QString notInReleaseWhy = (why);                                                     \
        NoteSkip(kind, notInReleaseWhy, SkipReason::NotInRelease);                                 \
        QSKIP(qPrintable(QStringLiteral("SKIPPED, not in this release: ") + notInReleaseWhy));     \
    } while (false)
