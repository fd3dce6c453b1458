/*
 * Mouse, Enter and access keys all end in Qt's clicked signal, whose connection made here runs
 * OnClick inside the guard. Key presses arrive at the focused button, which takes Enter for
 * itself, hands the focus on for arrows and searches the whole window for a typed access key. For
 * painting, the style draws the bevel; glyph and caption then go over it as one centred group.
 */
#include "components/TBitBtn.h"

#include "components/HandlerGuard.h"

#include <QKeyEvent>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace {

QString withoutMnemonic(const QString &caption)
{
    QString plain = caption;
    // After a removal the index steps past the character that slid into the gap, which is how the
    // second half of a doubled mark survives.
    for (qsizetype i = 0; i < plain.size(); ++i) {
        if (plain[i] == u'&')
            plain.remove(i, 1); // "&&" leaves one "&"
    }
    return plain;
}

} // namespace

TBitBtn::TBitBtn(QWidget *parent) : QPushButton(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    // In a QDialog an auto-default button could also answer an Enter pressed in another widget;
    // here keyPressEvent handles it for the focused button alone.
    setAutoDefault(false);
    connect(this, &QAbstractButton::clicked, this, [this] {
        RunGuarded([this] {
            if (OnClick)
                OnClick(this);
        });
    });
}

void TBitBtn::setGlyph(const QImage &glyph)
{
    // RGB32 drops any alpha, so the comparison in glyphShown depends on colour alone.
    m_glyph = glyph.convertToFormat(QImage::Format_RGB32);
    update();
}

QImage TBitBtn::glyphShown() const
{
    if (m_glyph.isNull())
        return {};
    QImage image = m_glyph.copy(isEnabled() ? 0 : kGlyphSize, 0, kGlyphSize, kGlyphSize)
                       .convertToFormat(QImage::Format_ARGB32);
    // Read from the whole image, so the enabled half's corner sets the transparent colour for the
    // disabled half too.
    const QRgb transparent = m_glyph.pixel(0, m_glyph.height() - 1);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) == transparent)
                image.setPixel(x, y, qRgba(0, 0, 0, 0));
        }
    }
    return image;
}

QChar TBitBtn::accessKey() const
{
    const QString caption = text();
    // A doubled mark is skipped as a pair: "A && &B" yields B. The bound keeps a mark at the very
    // end from reading past the caption; without a key the result is a null QChar.
    for (qsizetype i = 0; i + 1 < caption.size(); ++i) {
        if (caption[i] == u'&') {
            if (caption[i + 1] != u'&')
                return caption[i + 1].toUpper();
            ++i;
        }
    }
    return {};
}

bool TBitBtn::event(QEvent *event)
{
    // The access key clicks without taking the focus from where the user types.
    if (event->type() == QEvent::Shortcut) {
        if (isEnabled() && isVisible())
            click();
        return true;
    }
    return QPushButton::event(event);
}

void TBitBtn::keyPressEvent(QKeyEvent *event)
{
    // Enter on the keypad carries KeypadModifier, which would otherwise fail the test for no
    // modifiers.
    const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (modifiers == Qt::NoModifier) {
            click();
            return;
        }
        break;
    case Qt::Key_Left:
    case Qt::Key_Up:
        focusNeighbour(-1);
        return;
    case Qt::Key_Right:
    case Qt::Key_Down:
        focusNeighbour(+1);
        return;
    default:
        break;
    }
    // Shift may be held, since both sides are compared in upper case.
    if (!(modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) &&
        event->text().size() == 1) {
        const QChar key = event->text().at(0).toUpper();
        for (TBitBtn *button : window()->findChildren<TBitBtn *>()) {
            // Where two buttons share a key, the first visible and enabled one in findChildren
            // order gets the click.
            if (button->accessKey() == key && button->isVisible() && button->isEnabled()) {
                button->click();
                return;
            }
        }
    }
    QPushButton::keyPressEvent(event);
}

QList<TBitBtn *> TBitBtn::siblings() const
{
    QList<TBitBtn *> buttons;
    if (QWidget *container = parentWidget()) {
        // Direct children only, in the parent's child order, which the arrow keys follow whatever
        // the positions on screen.
        for (QObject *child : container->children()) {
            if (auto *button = qobject_cast<TBitBtn *>(child))
                buttons.append(button);
        }
    }
    return buttons;
}

void TBitBtn::focusNeighbour(int step)
{
    const QList<TBitBtn *> buttons = siblings();
    const qsizetype count = buttons.size();
    const qsizetype here = buttons.indexOf(const_cast<TBitBtn *>(this));
    for (qsizetype n = 1; n < count; ++n) {
        // A remainder keeps its sign in C++, hence the added count: from button 0 of 3 with step
        // -1, -1 becomes 2, the last one. As n stays below count, the search ends before it comes
        // back to this button.
        TBitBtn *next = buttons[((here + step * n) % count + count) % count];
        if (next->isVisible() && next->isEnabled()) {
            next->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

void TBitBtn::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // The focused button is drawn as the active one: Enter clicks it.
    if (hasFocus())
        option.features |= QStyleOptionButton::DefaultButton;
    option.text.clear();
    option.icon = QIcon();
    painter.drawControl(QStyle::CE_PushButtonBevel, option);

    // Measured without the marks, which are drawn as underlines and take no width; counting them
    // would push the group off centre.
    const QString plain = withoutMnemonic(text());
    const QFontMetrics metrics = fontMetrics();
    const int textWidth = metrics.horizontalAdvance(plain);
    const int textHeight = metrics.height();
    const bool hasGlyph = !m_glyph.isNull();
    const int glyphWidth = hasGlyph ? kGlyphSize + kSpacing : 0;
    QPoint shift;
    if (isDown()) {
        shift = QPoint(style()->pixelMetric(QStyle::PM_ButtonShiftHorizontal, &option, this),
                       style()->pixelMetric(QStyle::PM_ButtonShiftVertical, &option, this));
    }
    const QRect area = rect().translated(shift);
    // With a width of 100 and a caption of 40, the glyph's 16 plus 4 of spacing put it at 20 and
    // the text at 40. A caption too wide for the button makes the margin negative and is cut at
    // both ends.
    const int left = area.x() + (area.width() - glyphWidth - textWidth) / 2;
    if (hasGlyph) {
        // Each pixel becomes whole blocks at a ratio of 2, never a blend of neighbours.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawImage(left, area.y() + (area.height() - kGlyphSize) / 2, glyphShown());
    }

    const QRect textRect(left + glyphWidth, area.y() + (area.height() - textHeight) / 2, textWidth,
                         textHeight);
    painter.drawItemText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic,
                         palette(), isEnabled(), text(), QPalette::ButtonText);
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = textRect.adjusted(-2, -1, 2, 1);
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}
