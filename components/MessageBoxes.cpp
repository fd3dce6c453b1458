#include "components/MessageBoxes.h"

#include "components/Monitors.h"
#include "components/Waiting.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QScreen>

#include <cstdio>

namespace {

// On the main window's monitor, also without an owner window: Qt would put an
// ownerless box on the monitor that holds the pointer.
class Box : public QMessageBox
{
public:
    Box(Icon icon, const QString &title, const QString &text, StandardButtons buttons)
        : QMessageBox(icon, title, text, buttons)
    {
        setWindowModality(Qt::ApplicationModal);
        setScreen(Monitors::ofMainWindow());
    }

protected:
    // Once its size is final, before it is mapped.
    void showEvent(QShowEvent *event) override
    {
        QMessageBox::showEvent(event);
        if (const QScreen *area = Monitors::ofMainWindow()) {
            move(Monitors::place(area->geometry(), area->availableGeometry(),
                                 frameGeometry().size(), 2));
        }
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

void ShowErrorBox(const QString &text, const QString &caption)
{
    if (toStandardError(text))
        return;
    Box box(QMessageBox::Critical, caption, text, QMessageBox::Ok);
    box.exec();
}

void ShowFatalErrorBox(const QString &text, const QString &caption)
{
    Box box(QMessageBox::Critical, caption, text, QMessageBox::Ok);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
}

void ShowWarningBox(const QString &text, const QString &caption)
{
    if (toStandardError(text))
        return;
    Box box(QMessageBox::Warning, caption, text, QMessageBox::Ok);
    box.exec();
}

bool AskYesNoWarning(const QString &text, const QString &caption)
{
    if (LeftWithoutQuestions())
        return false;
    QMessageBox box(QMessageBox::Warning, caption, text, QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::No);
    box.setWindowModality(Qt::ApplicationModal);
    return box.exec() == QMessageBox::Yes;
}

bool AskYesNo(const QString &text, const QString &caption)
{
    return AskYesNoOrLeave(text, caption) == BoxAnswer::Yes;
}

BoxAnswer AskYesNoOrLeave(const QString &text, const QString &caption)
{
    if (LeftWithoutQuestions())
        return BoxAnswer::Left;
    QuestionBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::Yes);
    if (box.exec() == QMessageBox::Yes)
        return BoxAnswer::Yes;
    return box.left ? BoxAnswer::Left : BoxAnswer::No;
}
