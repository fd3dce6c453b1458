#include "components/MessageBoxes.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMessageBox>

namespace {

// Qt answers Escape and the close control with the No button; this box notes it.
class QuestionBox : public QMessageBox
{
public:
    using QMessageBox::QMessageBox;
    bool left = false;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->matches(QKeySequence::Cancel))
            left = true;
        QMessageBox::keyPressEvent(event);
    }
    void closeEvent(QCloseEvent *event) override
    {
        left = true;
        QMessageBox::closeEvent(event);
    }
};

} // namespace

void ShowErrorBox(const QString &text, const QString &caption)
{
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

void ShowFatalErrorBox(const QString &text, const QString &caption)
{
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
}

bool AskYesNo(const QString &text, const QString &caption)
{
    return AskYesNoOrLeave(text, caption) == BoxAnswer::Yes;
}

BoxAnswer AskYesNoOrLeave(const QString &text, const QString &caption)
{
    QuestionBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::Yes);
    box.setWindowModality(Qt::ApplicationModal);
    if (box.exec() == QMessageBox::Yes)
        return BoxAnswer::Yes;
    return box.left ? BoxAnswer::Left : BoxAnswer::No;
}
