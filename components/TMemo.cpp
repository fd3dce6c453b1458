#include "components/TMemo.h"

#include "script/Cp1252.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QTextBlock>

#include <algorithm>
#include <limits>

namespace {

constexpr char16_t kParagraph = 0x2029; // how the document separates its lines

// What the text would be in the widget: composed first, so that a letter and its
// combining accent become the one letter the set may have; every kind of line break
// one break; every character the set lacks one "?", also one of two UTF-16 units.
QString asShown(const QString &typed)
{
    const QString text = typed.normalized(QString::NormalizationForm_C);
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text[i];
        if (ch == u'\r') {
            if (i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
            shown.append(u'\n');
        } else if (ch == u'\n' || ch == QChar(kParagraph) || ch == QChar::LineSeparator) {
            shown.append(u'\n');
        } else if (ch == QChar::Null) {
            continue;
        } else {
            char byte;
            if (Cp1252::toByte(ch, &byte)) {
                shown.append(ch);
            } else {
                shown.append(u'?');
                if (ch.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
                    ++i;
            }
        }
    }
    return shown;
}

// Bytes that shown text takes in the buffer: a line break is CR LF.
qsizetype bytesOf(QStringView shown)
{
    qsizetype bytes = shown.size();
    for (const QChar ch : shown) {
        if (ch == u'\n' || ch == QChar(kParagraph))
            ++bytes;
    }
    return bytes;
}

char32_t firstCodePoint(QStringView text)
{
    if (text.size() > 1 && text[0].isHighSurrogate() && text[1].isLowSurrogate())
        return QChar::surrogateToUcs4(text[0], text[1]);
    return text.isEmpty() ? 0 : text[0].unicode();
}

bool isCombining(char32_t ch)
{
    const QChar::Category category = QChar::category(ch);
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining ||
           category == QChar::Mark_Enclosing;
}

// The keys Qt's own edit would insert as text, so that none reaches the document
// past the character set: printable, formatting and private characters, also those
// of two UTF-16 units; Ctrl alone is a command, AltGr (Ctrl+Alt) is not.
bool isTyped(const QKeyEvent *event)
{
    const QString text = event->text();
    if (text.isEmpty())
        return false;
    const char32_t ch = firstCodePoint(text);
    const QChar::Category category = QChar::category(ch);
    if (category == QChar::Other_Format)
        return true;
    const auto modifiers = event->modifiers() & ~(Qt::KeypadModifier | Qt::GroupSwitchModifier);
    if (modifiers == Qt::ControlModifier || modifiers == (Qt::ControlModifier | Qt::ShiftModifier))
        return false;
    return QChar::isPrint(ch) || category == QChar::Other_PrivateUse || ch == u'\t';
}

} // namespace

TMemo::TMemo(QWidget *parent) : QPlainTextEdit(parent)
{
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    connect(document(), &QTextDocument::contentsChange, this, [this](int, int removed, int added) {
        if (!m_settingText && (removed || added))
            m_modified = true;
    });
}

void TMemo::setLines(const QList<QByteArray> &lines)
{
    QByteArray bytes;
    for (const QByteArray &line : lines)
        bytes += line + "\r\n";
    setText(bytes);
}

void TMemo::setWordWrap(bool wrap)
{
    setLineWrapMode(wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    setWordWrapMode(wrap ? QTextOption::WordWrap : QTextOption::NoWrap);
}

void TMemo::setCentred(bool centred)
{
    QTextOption option = document()->defaultTextOption();
    option.setAlignment(centred ? Qt::AlignHCenter : Qt::AlignLeft);
    m_settingText = true;
    document()->setDefaultTextOption(option);
    m_settingText = false;
}

void TMemo::setReadOnlyText(bool readOnly)
{
    setReadOnly(readOnly);
    if (readOnly)
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

void TMemo::setColours(const QColor &background, const QColor &text)
{
    QPalette colours = palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        colours.setColor(group, QPalette::Base, background);
        colours.setColor(group, QPalette::Text, text);
    }
    // The selection is hidden while another control has the focus.
    colours.setColor(QPalette::Inactive, QPalette::Highlight, background);
    colours.setColor(QPalette::Inactive, QPalette::HighlightedText, text);
    setPalette(colours);
}

QByteArray TMemo::text() const
{
    const QString raw = document()->toRawText();
    // Written through a pointer: a save reads the whole text, and appending
    // byte by byte cost several times the write itself.
    QByteArray bytes(raw.size() * 2, Qt::Uninitialized);
    char *out = bytes.data();
    for (const QChar ch : raw) {
        const char16_t u = ch.unicode();
        char byte;
        if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
            *out++ = char(u);
        } else if (u == kParagraph) {
            *out++ = '\r';
            *out++ = '\n';
        } else {
            *out++ = Cp1252::toByte(ch, &byte) ? byte : '?';
        }
    }
    bytes.truncate(out - bytes.constData());
    return bytes;
}

qsizetype TMemo::byteCount() const
{
    // One character per byte, and the document counts one separator more than
    // there are line breaks; each break is two bytes.
    const QTextDocument *doc = document();
    return doc->characterCount() - 1 + doc->blockCount() - 1;
}

void TMemo::setText(QByteArrayView bytes)
{
    m_settingText = true;
    setPlainText(Cp1252::toUnicode(bytes));
    m_settingText = false;
    m_modified = false;
}

bool TMemo::insertAtEnd(QByteArrayView bytes)
{
    const qsizetype before = byteCount();
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(Cp1252::toUnicode(bytes));
    setTextCursor(cursor);
    ensureCursorVisible();
    m_modified = true;
    return byteCount() == before + bytes.size() && textCursor().atEnd();
}

qsizetype TMemo::selectionBytes() const
{
    return bytesOf(textCursor().selectedText());
}

void TMemo::insertWithinCapacity(const QString &text)
{
    QString shown = asShown(text);
    // An accent typed on its own composes with the letter before it, as it would
    // have in one paste.
    QTextCursor cursor = textCursor();
    if (!cursor.hasSelection() && !cursor.atBlockStart() && isCombining(firstCodePoint(text))) {
        QTextCursor before = cursor;
        before.movePosition(QTextCursor::PreviousCharacter, QTextCursor::KeepAnchor);
        const QString previous = before.selectedText();
        const QString composed = asShown(previous + text);
        if (!composed.startsWith(previous)) {
            setTextCursor(before);
            shown = composed;
        }
    }
    // A text over the capacity (stamp lines appended) takes nothing typed.
    const qsizetype room = m_capacity > 0 ? m_capacity - (byteCount() - selectionBytes())
                                          : std::numeric_limits<qsizetype>::max();
    qsizetype fits = 0;
    for (qsizetype bytes = 0; fits < shown.size(); ++fits) {
        bytes += shown[fits] == u'\n' ? 2 : 1;
        if (bytes > room)
            break;
    }
    if (fits < shown.size()) {
        QApplication::beep();
        shown.truncate(fits);
    }
    if (!shown.isEmpty() || textCursor().hasSelection()) {
        textCursor().insertText(shown);
        ensureCursorVisible();
    }
}

bool TMemo::event(QEvent *event)
{
    // Only the frame is painted here; the text is the viewport's.
    if (event->type() != QEvent::Paint || frameWidth() == 0)
        return QPlainTextEdit::event(event);
    if (devicePixelRatioF() == 1.0) {
        QPainter painter(this);
        drawFrame(&painter);
        return true;
    }
    // The style draws its frame in device pixels: one thin line and a gap at ratio 2.
    // Drawn at ratio 1 and enlarged without smoothing, it is at every whole ratio
    // what it is at ratio 1.
    QImage frame(size(), QImage::Format_ARGB32_Premultiplied);
    frame.fill(Qt::transparent);
    QPainter onFrame(&frame);
    drawFrame(&onFrame);
    onFrame.end();
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), frame);
    return true;
}

void TMemo::keyPressEvent(QKeyEvent *event)
{
    if (isReadOnly()) {
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    const auto modifiers = event->modifiers();
    const bool command = modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    // Undo and redo need no limit: they only return to texts the memo held,
    // and setText() clears their history.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !command) {
        // Shift+Enter too: a line break is always CR LF, never a soft break.
        insertWithinCapacity(QStringLiteral("\n"));
        return;
    }
    if (isTyped(event)) {
        insertWithinCapacity(event->text());
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void TMemo::inputMethodEvent(QInputMethodEvent *event)
{
    if (isReadOnly() || event->commitString().isEmpty()) {
        QPlainTextEdit::inputMethodEvent(event);
        return;
    }
    // Letters the commit replaces (next to the caret) are selected first, so that
    // their bytes make room as a replaced selection's do.
    if (event->replacementLength() > 0) {
        QTextCursor cursor = textCursor();
        const int from = std::max(0, cursor.position() + event->replacementStart());
        cursor.setPosition(from);
        cursor.setPosition(
            std::min(from + event->replacementLength(), int(document()->characterCount()) - 1),
            QTextCursor::KeepAnchor);
        setTextCursor(cursor);
    }
    insertWithinCapacity(event->commitString());
    QInputMethodEvent rest(event->preeditString(), event->attributes());
    QPlainTextEdit::inputMethodEvent(&rest);
}

void TMemo::insertFromMimeData(const QMimeData *source)
{
    if (isReadOnly() || !source || !source->hasText())
        return;
    insertWithinCapacity(source->text());
}

QMimeData *TMemo::createMimeDataFromSelection() const
{
    // The raw selection: the document's own conversion would turn a no-break
    // space into a blank.
    QString selected = textCursor().selectedText();
    selected.replace(QChar(kParagraph), u'\n');
    auto *data = new QMimeData;
    data->setText(selected);
    return data;
}
