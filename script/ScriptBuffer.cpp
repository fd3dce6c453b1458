/*
 * Turns the editor's operations into calls on a text store and a file store, with CR LF as the
 * line break that counting and appending rely on. A load is normalized before it reaches the text
 * store, while a save passes the store's text on unchanged. Running out of memory while reading or
 * saving is rethrown as EOutOfMemory; other errors from the file store pass through.
 */
#include "script/ScriptBuffer.h"

#include "script/ScriptError.h"

#include <new>

namespace {

const QByteArrayView kLineBreak("\r\n");

// The file store of a buffer made for its text alone.
class NoFiles final : public FileStore
{
public:
    QByteArray readWholeFile(const QString &path, qsizetype) override
    {
        throw EFOpenError(ErrorText::cannotOpen(path));
    }
    void saveWholeFile(const QString &path, QByteArrayView) override
    {
        throw EFCreateError(ErrorText::cannotCreate(path));
    }
};

// Holds nothing: one for every buffer of text alone.
NoFiles g_noFiles;

} // namespace

// Counts the breaks, then leaves out the empty piece after a final one: "a\r\nb" gives 2, "a\r\n"
// gives 1 and empty text gives 0.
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
    // The worst case is all LF: 32758 bytes, the most a load asks for, become 65516, still under
    // kCapacity.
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
            // The LF is skipped as well, so the two lines join: a, 0xEC, LF, b gives "ab".
            ++i;
        } else {
            text.append(c);
        }
    }
    return text;
}

ScriptBuffer::ScriptBuffer(TextStore &store) : ScriptBuffer(store, g_noFiles) {}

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
    // Counts the text from before the insertion, which is the new line's index in both branches:
    // "a" and "a\r\n" each give 1.
    return ::LineCount(text);
}

void ScriptBuffer::ReplaceTextFromFile(const QString &path)
{
    QByteArray text;
    try {
        text = NormalizeLineBreaks(m_files.readWholeFile(path, kMaxFileSize));
        // Equal text returns before setText, so such a load leaves the store untouched.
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
        m_files.saveWholeFile(path, text);
    } catch (const std::bad_alloc &) {
        throw EOutOfMemory(ErrorText::outOfMemory);
    }
}
