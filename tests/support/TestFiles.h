#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

// Real files for the tests, written and read back byte for byte.

// True once the file holds exactly these bytes; the caller checks it.
[[nodiscard]] inline bool writeTestFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

// A failed write fails the running test but returns only from here: a caller that
// goes on checks QTest::currentTestFailed(). New tests use writeTestFile.
inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QVERIFY(writeTestFile(path, bytes));
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}
