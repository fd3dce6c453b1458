#include "components/MessageBoxes.h"

#include "components/Monitors.h"

#include <QMessageBox>
#include <QScreen>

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

} // namespace

void ShowErrorBox(const QString &text, const QString &caption)
{
    Box box(QMessageBox::Critical, caption, text, QMessageBox::Ok);
    box.exec();
}

void ShowFatalErrorBox(const QString &text, const QString &caption)
{
    Box box(QMessageBox::Critical, caption, text, QMessageBox::Ok);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
}

bool AskYesNo(const QString &text, const QString &caption)
{
    Box box(QMessageBox::NoIcon, caption, text, QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes;
}
