#pragma once

#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <deque>
#include <functional>

// A user at the modal windows: answers each one that comes up with the next
// answer given, in order, and notes what each window showed. A window that no
// answer was given for, or that stays open after its answer, is rejected and
// noted as a problem, so a test never hangs on it.
class ModalUser : public QObject
{
public:
    struct Seen
    {
        bool fileDialog = false;
        QString caption;
        QString text; // the box's text, or the name the dialog proposed
        QString folder;
        QString nameFilter;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
        Qt::WindowModality modality = Qt::NonModal;
        QRect frame;
        QRect screen;
    };

    ModalUser()
    {
        m_timer.setInterval(5);
        connect(&m_timer, &QTimer::timeout, this, &ModalUser::poll);
        m_timer.start();
    }

    // File dialog answers.
    void typesFileName(const QString &name)
    {
        expectDialog([name](QFileDialog *dialog) { enter(dialog, name); });
    }
    void acceptsProposal()
    {
        expectDialog(
            [](QFileDialog *dialog) { QTest::keyClick(fileNameEdit(dialog), Qt::Key_Return); });
    }
    void cancelsFileDialog()
    {
        expectDialog([](QFileDialog *dialog) { QTest::keyClick(dialog, Qt::Key_Escape); });
    }
    void expectDialog(std::function<void(QFileDialog *)> answer)
    {
        m_steps.push_back({true, [answer](QWidget *w) { answer(static_cast<QFileDialog *>(w)); }});
    }

    // Message box answers: Enter takes the default button.
    void pressesEnter()
    {
        expectBox([](QMessageBox *box) { QTest::keyClick(box, Qt::Key_Return); });
    }
    void clicks(QMessageBox::StandardButton button)
    {
        expectBox([button](QMessageBox *box) {
            if (QAbstractButton *b = box->button(button))
                b->click();
        });
    }
    void expectBox(std::function<void(QMessageBox *)> answer)
    {
        m_steps.push_back({false, [answer](QWidget *w) { answer(static_cast<QMessageBox *>(w)); }});
    }

    static QLineEdit *fileNameEdit(QFileDialog *dialog)
    {
        return dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    }
    // Types a name over the proposed one and presses Enter.
    static void enter(QFileDialog *dialog, const QString &name)
    {
        QLineEdit *edit = fileNameEdit(dialog);
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        // A key at a time with the events in between handled, as a person types:
        // the dialog follows typed folders while the name grows.
        QTest::keyClicks(edit, name, Qt::NoModifier, 1);
        QTest::keyClick(edit, Qt::Key_Return);
    }

    const QList<Seen> &seen() const { return m_seen; }
    // Empty when every answer was used and nothing else came up.
    QString problems() const
    {
        QString all = m_problems;
        if (!m_steps.empty())
            all += QStringLiteral("%1 answer(s) never asked for; ").arg(m_steps.size());
        return all;
    }

private:
    struct Step
    {
        bool fileDialog;
        std::function<void(QWidget *)> answer;
    };

    // A box over a dialog (the dialog's own questions are window-modal) comes first.
    static QWidget *frontModal()
    {
        for (QWidget *window : QApplication::topLevelWidgets())
            if (window->isVisible() && qobject_cast<QMessageBox *>(window))
                return window;
        return QApplication::activeModalWidget();
    }

    void poll()
    {
        QWidget *modal = frontModal();
        if (!modal || !modal->isVisible())
            return;
        if (modal == m_answered) {
            // An answer closes its window as it ends (a click, a key, accept()); one
            // still open long after it began, on however busy a machine, never closes.
            if (m_answerStarted.isValid() && m_answerStarted.hasExpired(kStaysOpenMs)) {
                m_problems +=
                    QStringLiteral("'%1' stayed open after its answer; ").arg(modal->windowTitle());
                reject(modal);
            }
            return;
        }
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        auto *box = qobject_cast<QMessageBox *>(modal);
        if (!dialog && !box)
            return;
        m_seen.append(describe(modal, dialog, box));
        if (m_steps.empty() || m_steps.front().fileDialog != (dialog != nullptr)) {
            m_problems +=
                QStringLiteral("unexpected %1 '%2': '%3'; ")
                    .arg(dialog ? "file dialog" : "box", modal->windowTitle(), m_seen.last().text);
            reject(modal);
            return;
        }
        const Step step = m_steps.front();
        m_steps.pop_front();
        m_answered = modal;
        m_answerStarted.invalidate();
        // Answered from an event of its own: a window that the answer opens in turn
        // is then seen by this timer, which Qt never runs inside its own handler.
        QTimer::singleShot(0, this,
                           [this, answer = step.answer, target = QPointer<QWidget>(modal)] {
                               m_answerStarted.start();
                               if (target)
                                   answer(target);
                           });
    }

    static Seen describe(QWidget *modal, QFileDialog *dialog, QMessageBox *box)
    {
        Seen seen;
        seen.fileDialog = dialog != nullptr;
        seen.caption = modal->windowTitle();
        seen.modality = modal->windowModality();
        seen.frame = modal->frameGeometry();
        seen.screen = modal->screen()->geometry();
        if (dialog) {
            if (QLineEdit *edit = fileNameEdit(dialog))
                seen.text = edit->text();
            seen.folder = dialog->directory().absolutePath();
            seen.nameFilter = dialog->selectedNameFilter();
        } else {
            seen.text = box->text();
            seen.icon = box->icon();
            seen.buttons = box->standardButtons();
            seen.defaultButton = box->standardButton(box->defaultButton());
        }
        return seen;
    }

    static void reject(QWidget *modal)
    {
        if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->reject();
        else
            modal->close();
    }

    QTimer m_timer;
    std::deque<Step> m_steps;
    QList<Seen> m_seen;
    QString m_problems;
    static constexpr qint64 kStaysOpenMs = 20000;
    QPointer<QWidget> m_answered;
    QElapsedTimer m_answerStarted; // since the answer to m_answered began
};
