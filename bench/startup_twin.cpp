// The editor's window as a plain Qt program would build it: Qt's own widgets with
// the same texts, sizes, font, colours and icons, nothing of the editor's start-up.
// The measure the start-up benchmark holds the real program against.

#include "ui/CommandReference.h"
#include "ui/Glyphs.h"

#include <QApplication>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>

namespace {

// The image holds two pictures side by side and the left half is cut out: of a pair 32 wide and 16
// high, columns 0 to 15 remain.
QPixmap glyphPixmap(const QImage &pair)
{
    return QPixmap::fromImage(pair.copy(0, 0, pair.width() / 2, pair.height()));
}

// Works on a copy of the widget's palette, so the roles other than Base and Text keep their
// colours. Without a colour group, setColor() sets the active, inactive and disabled states alike.
void colour(QWidget *widget, const QColor &background, const QColor &text)
{
    QPalette colours = widget->palette();
    colours.setColor(QPalette::Base, background);
    colours.setColor(QPalette::Text, text);
    widget->setPalette(colours);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Dorvale Menu Editor 1.0"));
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(MainIcon())));

    QWidget window;
    window.setWindowTitle(QStringLiteral("Dorvale - Script Editor v1.0"));
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(17);
    window.setFont(font);
    window.setFixedSize(564, 349);

    auto *label = new QLabel(QStringLiteral("< Command >  < Parameter >"), &window);
    label->setGeometry(0, 16, 305, 20);
    auto *panel = new QFrame(&window);
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // Child positions count from the parent's corner: Save at x 8 in this panel at x 304 stands at
    // x 312 of the window.
    panel->setGeometry(304, 0, 257, 57);
    auto *save = new QPushButton(glyphPixmap(SaveGlyph()), QStringLiteral("&Save"), panel);
    save->setGeometry(8, 8, 121, 41);
    auto *load = new QPushButton(glyphPixmap(LoadGlyph()), QStringLiteral("&Load"), panel);
    load->setGeometry(136, 8, 113, 41);

    auto *memo =
        new QPlainTextEdit(QStringLiteral("; Created using DV-Script Editor 1.0\n"), &window);
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    colour(memo, QColor(255, 0, 255), QColor(255, 255, 0));
    memo->setGeometry(0, 56, 305, 293);

    QString reference;
    for (const QByteArray &line : CommandReferenceLines())
        reference += QString::fromLatin1(line) + u'\n';
    auto *commands = new QPlainTextEdit(reference, &window);
    commands->setReadOnly(true);
    // The option is copied, changed and set back so that its other settings survive. As the
    // document's default it centres every line without formatting each one.
    QTextOption centred = commands->document()->defaultTextOption();
    centred.setAlignment(Qt::AlignHCenter);
    commands->document()->setDefaultTextOption(centred);
    commands->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    commands->setGeometry(312, 56, 249, 289);

    // Done before show(), so the window is mapped where it stays. On a 1920x1080 screen at 0,0 the
    // centres are (959, 539) and (281, 174), which puts the corner at (678, 365).
    if (const QScreen *screen = window.screen())
        window.move(screen->geometry().center() - window.rect().center());
    // With the focus on the button, no text caret blinks in the memo.
    save->setFocus();
    window.show();
    // Nothing here ends the program after its first paint: it runs until the window is closed or
    // the process is killed.
    return app.exec();
}
