#pragma once

#include "script/FileStore.h"
#include "script/TextStore.h"

#include <QByteArray>
#include <QString>

// The script the user edits, as the operations of the editor see it. It works on
// the widget's text and the files of the file store, and keeps nothing of its own.
class ScriptBuffer
{
public:
    // The capacity numbers. Typing and pasting stop at kCapacity; the stamp
    // lines a save appends may go on to kAppendCapacity, so that the largest
    // load (kMaxFileSize LF bytes, twice as many as text) can still be saved
    // more than 250 times.
    static constexpr qsizetype kCapacity = 65532;
    static constexpr qsizetype kAppendCapacity = 131072;
    static constexpr qsizetype kMaxFileSize = 32758;

    ScriptBuffer(TextStore &store, FileStore &files) : m_store(store), m_files(files) {}
    // For the text alone: every file it is asked to read or write is refused.
    explicit ScriptBuffer(TextStore &store);

    qsizetype LineCount() const;
    // Appends one line after the last one; returns its index from 0.
    qsizetype AppendLine(QByteArrayView line);
    void ReplaceTextFromFile(const QString &path);
    void WriteTextToFile(const QString &path) const;
    bool IsModified() const { return m_store.isModified(); }

private:
    TextStore &m_store;
    FileStore &m_files;
};

qsizetype LineCount(QByteArrayView text);
// Every CR, LF and CR LF becomes CR LF; a NUL ends the text; 0xEC before LF goes.
QByteArray NormalizeLineBreaks(QByteArrayView bytes);
// Whether a load of these bytes shows all of them: none is cut off at a NUL.
inline bool LoadShowsEveryByte(QByteArrayView bytes)
{
    return !bytes.contains('\0');
}
