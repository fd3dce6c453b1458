#pragma once

#include <QRect>
#include <QString>
#include <QTest>

// A set-up step that returns what went wrong, or nothing: fails the test with it.
#define TRY(step)                                                                                  \
    do {                                                                                           \
        const QString problem = (step);                                                            \
        QVERIFY2(problem.isEmpty(), qPrintable(problem));                                          \
    } while (false)

// A rectangle as X geometry strings write it, for failure messages.
inline QString describe(const QRect &r)
{
    return QStringLiteral("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
}
