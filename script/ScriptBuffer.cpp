#include "script/ScriptBuffer.h"

#include "script/FileDescriptor.h"
#include "script/SafeSave.h"
#include "script/ScriptError.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArrayView kLineBreak("\r\n");

QByteArray readWholeFile(const QString &path)
{
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    FileDescriptor fd(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info;
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        throw EFOpenError(ErrorText::cannotOpen(path));
    if (info.st_size > ScriptBuffer::kMaxFileSize)
        throw EOutOfResources(ErrorText::textTooLarge);

    QByteArray bytes(qsizetype(info.st_size), Qt::Uninitialized);
    ssize_t got;
    do {
        got = ::read(fd.get(), bytes.data(), size_t(bytes.size()));
    } while (got < 0 && errno == EINTR);
    if (got != ssize_t(bytes.size()))
        throw EReadError(ErrorText::cannotRead(path));
    return bytes;
}

} // namespace

qsizetype LineCount(QByteArrayView text)
{
    qsizetype breaks = 0;
    for (qsizetype i = text.indexOf(kLineBreak); i >= 0; i = text.indexOf(kLineBreak, i + 2))
        ++breaks;
    const bool lastPieceEmpty = text.isEmpty() || text.endsWith(kLineBreak);
    return breaks + 1 - (lastPieceEmpty ? 1 : 0);
}

QByteArray NormalizeLineBreaks(QByteArrayView bytes)
{
    QByteArray text;
    text.reserve(bytes.size() * 2);
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = bytes[i];
        const bool lfFollows = i + 1 < n && bytes[i + 1] == '\n';
        if (c == '\0')
            break;
        if (c == '\r') {
            text.append(kLineBreak);
            if (lfFollows)
                ++i;
        } else if (c == '\n') {
            text.append(kLineBreak);
        } else if (c == '\xEC' && lfFollows) {
            ++i;
        } else {
            text.append(c);
        }
    }
    return text;
}

qsizetype ScriptBuffer::LineCount() const
{
    return ::LineCount(m_store.text());
}

qsizetype ScriptBuffer::AppendLine(QByteArrayView line)
{
    const QByteArray text = m_store.text();
    QByteArray insertion;
    insertion.reserve(line.size() + kLineBreak.size());
    if (text.isEmpty() || text.endsWith(kLineBreak))
        insertion.append(line).append(kLineBreak);
    else
        insertion.append(kLineBreak).append(line);

    // Refuse before touching the widget, so a failed append leaves nothing behind.
    if (text.size() + insertion.size() > kAppendCapacity || !m_store.insertAtEnd(insertion))
        throw EOutOfResources(ErrorText::cannotInsertLine);
    return ::LineCount(text);
}

void ScriptBuffer::ReplaceTextFromFile(const QString &path)
{
    QByteArray text;
    try {
        text = NormalizeLineBreaks(readWholeFile(path));
        if (text == m_store.text())
            return;
    } catch (const std::bad_alloc &) {
        throw EOutOfMemory(ErrorText::outOfMemory);
    }
    m_store.setText(text);
}

void ScriptBuffer::WriteTextToFile(const QString &path) const
{
    QByteArray text;
    try {
        text = m_store.text();
    } catch (const std::bad_alloc &) {
        throw EOutOfMemory(ErrorText::outOfMemory);
    }

    try {
        SaveBytesToFile(path, text);
    } catch (const std::bad_alloc &) {
        throw EOutOfMemory(ErrorText::outOfMemory);
    }
}
