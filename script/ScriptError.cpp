/*
 * Fills paths into fixed German patterns to build the message texts, and keeps an exception's
 * message both as a QString and as UTF-8 bytes, so that what() can hand out a pointer without
 * converting anything.
 */
#include "script/ScriptError.h"

// m_what converts the member because the parameter is already moved from; this needs m_message
// declared before m_what.
EScriptError::EScriptError(QString message, CodeLocation location)
    : m_message(std::move(message)), m_what(m_message.toUtf8()), m_location(location)
{
}

namespace {
QString fill(const char *pattern, const QString &path)
{
    QString text = QString::fromUtf8(pattern);
    return text.replace(QLatin1String("%s"), path);
}
} // namespace

QString ErrorText::cannotOpen(const QString &path)
{
    return fill("Kann Datei %s nicht öffnen", path);
}

QString ErrorText::cannotCreate(const QString &path)
{
    return fill("Kann Datei %s nicht erstellen", path);
}

QString ErrorText::cannotRead(const QString &path)
{
    return fill("Kann Datei %s nicht lesen", path);
}

QString ErrorText::cannotWrite(const QString &path)
{
    return fill("Kann Datei %s nicht schreiben", path);
}

QString ErrorText::cannotWriteKeptCopy(const QString &path, const QString &copyPath)
{
    // Filled separately, so that a %s within path itself is not replaced by copyPath.
    return cannotWrite(path) + fill("; die alte Fassung liegt in %s", copyPath);
}

QString ErrorText::savedNotOnDisk(const QString &path)
{
    return fill("Datei %s ist gespeichert, aber vielleicht nicht auf dem Datenträger", path);
}

QString ErrorText::savedCopyLeft(const QString &path, const QString &copyPath)
{
    return fill("Datei %s ist gespeichert", path) +
           fill("; die alte Fassung liegt noch in %s", copyPath);
}
