#pragma once

#include "script/TextStore.h"

#include <QPlainTextEdit>

// A multi-line edit whose text is 8-bit bytes with CR LF line breaks, shown
// through one fixed single-byte character set. Its modified flag is set by every
// change the user makes (undo included) and cleared only when the whole text is set.
class TMemo : public QPlainTextEdit, public TextStore
{
    Q_OBJECT

public:
    explicit TMemo(QWidget *parent = nullptr);

    // Bytes that typing and pasting may fill the text to; 0 sets no limit.
    // Text set or inserted at the end by the program may go beyond it.
    void setCapacity(qsizetype bytes) { m_capacity = bytes; }

    // Sets the text to these lines, each followed by CR LF.
    void setLines(const QList<QByteArray> &lines);
    void setWordWrap(bool wrap);
    void setCentred(bool centred);
    // Read-only yet focusable, with a caret, selectable and copyable.
    void setReadOnlyText(bool readOnly);
    void setColours(const QColor &background, const QColor &text);

    QByteArray text() const override;
    qsizetype byteCount() const override;
    void setText(QByteArrayView bytes) override;
    bool insertAtEnd(QByteArrayView bytes) override;
    bool isModified() const override { return m_modified; }
    // For a text set whole that still holds unsaved changes.
    void setModified(bool modified) { m_modified = modified; }

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void insertFromMimeData(const QMimeData *source) override;
    QMimeData *createMimeDataFromSelection() const override;

private:
    // Inserts typed or pasted text at the caret, within the capacity.
    void insertWithinCapacity(const QString &text);
    qsizetype selectionBytes() const;

    qsizetype m_capacity = 0;
    bool m_modified = false;
    bool m_settingText = false;
};
