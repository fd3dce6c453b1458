#pragma once

#include <QByteArray>
#include <QByteArrayView>

// The editing widget's text as the script buffer sees it: 8-bit bytes with CR LF
// line breaks, and the widget's modified flag. The widget is the only store.
class TextStore
{
public:
    virtual ~TextStore() = default;

    virtual QByteArray text() const = 0;
    // Bytes in the text; cheap, so it can be asked on every keystroke.
    virtual qsizetype byteCount() const = 0;
    // Replaces the whole text in one step; the modified flag becomes false.
    virtual void setText(QByteArrayView bytes) = 0;
    // Inserts at the end and puts the caret after the insertion; the modified
    // flag becomes true. Returns whether every byte was taken and the caret
    // stands at the end.
    virtual bool insertAtEnd(QByteArrayView bytes) = 0;
    virtual bool isModified() const = 0;
};
