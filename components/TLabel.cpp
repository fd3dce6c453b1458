/*
 * Configures a QLabel once, at construction, as a wrapping caption.
 */
#include "components/TLabel.h"

TLabel::TLabel(QWidget *parent) : QLabel(parent)
{
    setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    setWordWrap(true);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    setFocusPolicy(Qt::NoFocus);
    // The default, AutoText, would render tag-like captions as rich text.
    setTextFormat(Qt::PlainText);
}
