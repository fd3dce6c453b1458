#include "components/MessageBoxes.h"

#include "components/Monitors.h"
#include "components/TForm.h"
#include "components/Waiting.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>

#include <algorithm>
#include <cstdio>

namespace {

QWidget *ownerWindow(BoxOwner owner)
{
    return owner == BoxOwner::MainWindow ? TForm::mainWindow() : nullptr;
}

// On the main window's monitor, also without an owner window: Qt would put an
// ownerless box on the monitor that holds the pointer. Qt sizes a box for its text
// alone, and a window manager then cuts a longer caption.
class Box : public QMessageBox
{
public:
    Box(Icon icon, const QString &title, const QString &text, StandardButtons buttons,
        BoxOwner owner)
        : QMessageBox(icon, title, text, buttons, ownerWindow(owner))
    {
        setWindowModality(Qt::ApplicationModal);
        setScreen(Monitors::ofMainWindow());
        // A screen reader says a box's description with it however the box gets the
        // focus; its text alone, a label, Orca 48 leaves out where the focus comes
        // straight to a button, and where it has fewer than three words ("Save now?").
        setAccessibleDescription(text);
    }

protected:
    // Once Qt has fixed its size, before it is mapped.
    void showEvent(QShowEvent *event) override
    {
        QMessageBox::showEvent(event);
        const QScreen *area = Monitors::ofMainWindow();
        const int room = area ? area->availableGeometry().width() : QWIDGETSIZE_MAX;
        const int wanted = std::min(CaptionWidth(windowTitle()), room);
        // Through its text's width: Qt sizes the box anew on every layout request.
        if (auto *label = findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
            label && width() < wanted) {
            label->setMinimumWidth(label->width() + wanted - width());
            setFixedWidth(wanted);
        }
        Monitors::placeOnMainWindowsMonitor(this, 2);
    }
};

// Qt answers Escape and the close control with the No button; this box notes it.
class QuestionBox : public Box
{
public:
    using Box::Box;
    bool left = false;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->matches(QKeySequence::Cancel))
            left = true;
        Box::keyPressEvent(event);
    }
    void closeEvent(QCloseEvent *event) override
    {
        left = true;
        Box::closeEvent(event);
    }
};

// Once the user has left, a notice still goes where someone may read it.
bool toStandardError(const QString &text)
{
    if (!LeftWithoutQuestions())
        return false;
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
    return true;
}

} // namespace

QString ShownPath(const QString &path)
{
    QString shown = path;
    for (QChar &c : shown) {
        if (c.unicode() < 0x20)
            c = QChar(0x2400 + c.unicode());
        else if (c.unicode() == 0x7F)
            c = QChar(0x2421);
    }
    return shown;
}

int CaptionWidth(const QString &caption)
{
    QFont title = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    title.setBold(true);
    const QFontMetrics metrics(title);
    // Title bars hold up to five squares of about the text's height besides the
    // caption (openbox: icon, iconify, maximize, close; xfwm4: menu, hide, maximize,
    // close; Qt's own on Wayland: three), and pad the caption and the frame.
    const int square = metrics.height() + metrics.height() / 2;
    return metrics.horizontalAdvance(caption) + 5 * square + 2 * metrics.height();
}

void ShowErrorBox(const QString &text, const QString &caption)
{
    if (toStandardError(text))
        return;
    Box box(QMessageBox::Critical, caption, text, QMessageBox::Ok, BoxOwner::MainWindow);
    box.exec();
}

void ShowFatalErrorBox(const QString &text, const QString &caption)
{
    Box box(QMessageBox::Critical, caption, text, QMessageBox::Ok, BoxOwner::None);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
}

void ShowWarningBox(const QString &text, const QString &caption)
{
    if (toStandardError(text))
        return;
    Box box(QMessageBox::Warning, caption, text, QMessageBox::Ok, BoxOwner::MainWindow);
    box.exec();
}

bool AskYesNoWarning(const QString &text, const QString &caption)
{
    if (LeftWithoutQuestions())
        return false;
    Box box(QMessageBox::Warning, caption, text, QMessageBox::Yes | QMessageBox::No,
            BoxOwner::MainWindow);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

BoxAnswer AskYesNoOrLeave(const QString &text, const QString &caption, BoxOwner owner)
{
    if (LeftWithoutQuestions())
        return BoxAnswer::Left;
    QuestionBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Yes | QMessageBox::No, owner);
    box.setDefaultButton(QMessageBox::Yes);
    if (box.exec() == QMessageBox::Yes)
        return BoxAnswer::Yes;
    return box.left ? BoxAnswer::Left : BoxAnswer::No;
}
