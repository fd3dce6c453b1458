#pragma once

#include "script/ScriptBuffer.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

// What a row names as the file to open: a script, or one of the things Load refuses.
enum class Named { Script, Missing, TooLarge, Folder, Fifo };

// Makes what the row names at `path`, a script holding `script`; the caller checks it.
[[nodiscard]] inline bool makeNamed(Named what, const QString &path, const QByteArray &script)
{
    switch (what) {
    case Named::Script:
        return writeTestFile(path, script);
    case Named::Missing:
        return true;
    case Named::TooLarge:
        return writeTestFile(path, QByteArray(ScriptBuffer::kMaxFileSize + 1, 'x'));
    case Named::Folder:
        return QDir().mkpath(path);
    case Named::Fifo:
        return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    }
    return false;
}

// A message pattern of the system's with its one %1 filled in.
inline QString filled(QString pattern, const QString &value)
{
    return pattern.replace(QStringLiteral("%1"), value);
}
