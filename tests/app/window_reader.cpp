// The window as one user under one language meets it, for tst_qttranslations: Qt
// picks its language from the environment once per process, so every language is
// read in a run of its own. Writes what the window showed to the file named.
//   window_reader OUTPUT.json
#include "app/Startup.h"
#include "tests/support/EditorWindow.h"
#include "tests/support/FixedClock.h"
#include "tests/support/ModalUser.h"
#include "tests/support/TestFiles.h"
#include "ui/Unit1.h"

#include <QDialogButtonBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QTest>

#include <cstdio>
#include <memory>

namespace {

// Bytes as they are, one character each, so a comparison is byte for byte.
QString bytes(const QByteArray &text)
{
    return QString::fromLatin1(text);
}

// A box's button by its role; a missing one reads as such and is not pressed.
QString textOf(QMessageBox *box, QMessageBox::StandardButton which)
{
    const QAbstractButton *button = box->button(which);
    return button ? button->text() : QStringLiteral("<no such button>");
}

void press(QMessageBox *box, QMessageBox::StandardButton which)
{
    if (QAbstractButton *button = box->button(which))
        button->click();
}

QString withoutFolder(QString text)
{
    return text.replace(QDir::currentPath(), QStringLiteral("<folder>"));
}

// The window as one user under one language meets it. Qt's texts go to "qt",
// the editor's own to "own", and every modal window met, in order, to "steps".
class WindowReader
{
public:
    QJsonObject run()
    {
        QTimer::singleShot(0, [this] { useTheWindow(); });
        const FixedClock clock{QDate(1997, 3, 7), QTime(14, 5, 9)};
        const int code = RunEditor(*qApp, editorWindowOn(clock));
        QJsonObject all;
        all["locale"] = QLocale::system().name();
        all["exit"] = code;
        all["problems"] = m_user.problems();
        all["own"] = m_own;
        all["qt"] = m_qt;
        all["steps"] = QJsonArray::fromStringList(m_steps);
        return all;
    }

private:
    void useTheWindow()
    {
        TForm1 *form = Form1;
        m_own["caption"] = form->windowTitle();
        m_own["title"] = form->windowIconText();
        m_own["Label1"] = form->Label1->text();
        m_own["BitBtn1"] = form->BitBtn1->text();
        m_own["BitBtn2"] = form->BitBtn2->text();
        m_own["Memo1"] = bytes(form->Memo1->text());
        m_own["Memo3"] = bytes(form->Memo3->text());
        readContextMenu(form->Memo1);

        // Alt+L: a file that is not there, then one that is.
        m_user.expectDialog([this](QFileDialog *dialog) {
            readDialog("open", dialog);
            ModalUser::enter(dialog, QStringLiteral("missing.scr"));
        });
        m_user.expectBox([this](QMessageBox *box) { readError("load error", box); });
        pressAlt(form, Qt::Key_L);
        m_user.expectDialog([this](QFileDialog *dialog) {
            m_steps << "open dialog";
            ModalUser::enter(dialog, QStringLiteral("there.scr"));
        });
        pressAlt(form, Qt::Key_L);
        m_own["caption after load"] = withoutFolder(form->windowTitle());

        // Alt+S after a change; the stamp goes into the saved file.
        form->Memo1->setFocus();
        QTest::keyClick(form->Memo1, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(form->Memo1, "typed");
        m_user.expectDialog([this](QFileDialog *dialog) {
            readDialog("save", dialog);
            ModalUser::enter(dialog, QStringLiteral("saved.scr"));
        });
        pressAlt(form, Qt::Key_S);
        m_own["saved file"] = bytes(readFile(QStringLiteral("saved.scr")));

        // Close: Enter answers Yes, and the save fails, so the window stays;
        // the second close is answered by the No button.
        m_user.expectBox([this](QMessageBox *box) {
            readQuestion(box);
            QTest::keyClick(box, Qt::Key_Return);
        });
        m_user.expectDialog([this](QFileDialog *dialog) {
            m_steps << "save dialog";
            ModalUser::enter(dialog, QStringLiteral("nowhere/x.scr"));
        });
        m_user.expectBox([this](QMessageBox *box) { readError("save error", box); });
        form->close();
        m_own["open after failed save"] = form->isVisible();
        m_user.expectBox([this](QMessageBox *box) {
            m_steps << "question";
            press(box, QMessageBox::No);
        });
        form->close();
    }

    // Alt and a letter into whichever control has the focus, as typed. They reach
    // the buttons only in the active window, and the headless platform hands the
    // activation back to no window when a dialog closes: the user clicks it first.
    void pressAlt(QWidget *window, Qt::Key key)
    {
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window))
            m_steps << "window never active";
        QWidget *target = QApplication::focusWidget();
        QTest::keyClick(target ? target : window, key, Qt::AltModifier);
    }

    void readContextMenu(TMemo *memo)
    {
        const std::unique_ptr<QMenu> menu(memo->createStandardContextMenu());
        QStringList texts;
        for (const QAction *action : menu->actions())
            if (!action->isSeparator())
                texts << action->text();
        m_qt["context menu"] = texts.join(u'|');
    }

    void readDialog(const QString &which, QFileDialog *dialog)
    {
        m_steps << which + " dialog";
        m_qt[which + " title"] = dialog->windowTitle();
        if (auto *buttons = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))) {
            for (QAbstractButton *button : buttons->buttons()) {
                const bool accepts = buttons->buttonRole(button) == QDialogButtonBox::AcceptRole;
                m_qt[which + (accepts ? " accept" : " reject")] = button->text();
            }
        }
        for (const char *label : {"lookInLabel", "fileNameLabel", "fileTypeLabel"})
            if (auto *shown = dialog->findChild<QLabel *>(QString::fromLatin1(label)))
                m_qt[which + " " + label] = shown->text();
        m_own[which + " file type"] = dialog->selectedNameFilter();
        m_own[which + " proposal"] = withoutFolder(ModalUser::fileNameEdit(dialog)->text());
    }

    void readError(const QString &which, QMessageBox *box)
    {
        m_steps << which;
        m_own[which] = withoutFolder(box->text());
        m_own[which + " caption"] = box->windowTitle();
        m_qt["OK"] = textOf(box, QMessageBox::Ok);
        press(box, QMessageBox::Ok);
    }

    void readQuestion(QMessageBox *box)
    {
        m_steps << "question";
        m_own["question"] = box->text();
        m_own["question caption"] = box->windowTitle();
        m_own["question buttons"] = int(box->standardButtons());
        m_own["question default"] = int(box->standardButton(box->defaultButton()));
        m_qt["Yes"] = textOf(box, QMessageBox::Yes);
        m_qt["No"] = textOf(box, QMessageBox::No);
    }

    ModalUser m_user;
    QJsonObject m_own;
    QJsonObject m_qt;
    QStringList m_steps;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: window_reader OUTPUT.json\n");
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    const QJsonObject seen = WindowReader().run();
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(QJsonDocument(seen).toJson()) < 0 ||
        !out.flush())
        return 3;
    return 0;
}
