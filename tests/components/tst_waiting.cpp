#include "components/HandlerGuard.h"
#include "components/MessageBoxes.h"
#include "components/TForm.h"
#include "components/Waiting.h"
#include "script/ScriptError.h"
#include "tests/support/ExpectFailure.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <condition_variable>
#include <mutex>

namespace {

// Work that waits until the test lets it go, as a call on a file system that does
// not answer does.
class HeldWork
{
public:
    void operator()()
    {
        std::unique_lock lock(m_mutex);
        m_ran = QThread::currentThread();
        m_wake.wait(lock, [this] { return m_released; });
    }
    void release()
    {
        {
            std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_wake.notify_all();
    }
    QThread *ranOn()
    {
        std::lock_guard lock(m_mutex);
        return m_ran;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_released = false;
    QThread *m_ran = nullptr;
};

QDialog *waitBox()
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window->objectName() == QLatin1String("WaitBox") && window->isVisible())
            return qobject_cast<QDialog *>(window);
    }
    return nullptr;
}

// The main window of the tests: a form with a field and a button.
struct Window
{
    TForm form;
    QLineEdit *field = new QLineEdit(&form);
    QPushButton *button = new QPushButton(QStringLiteral("Go"), &form);
    int clicks = 0;

    Window()
    {
        form.setWindowIconText(QStringLiteral("Dorvale Menu Editor 1.0"));
        form.place(field, QRect(0, 0, 200, 30));
        form.place(button, QRect(0, 40, 100, 30));
        form.setDesignClientSize(QSize(300, 100));
        QObject::connect(button, &QPushButton::clicked, [this] { ++clicks; });
        form.show();
    }
};

} // namespace

class TestWaiting : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { m_window = std::make_unique<Window>(); }

    // A wait as short as a local disk's: the result as if the work ran here, though
    // it ran on the file worker, and no box.
    void aShortWaitShowsNothing()
    {
        QThread *ranOn = nullptr;
        const int result = RunWaiting<int>(QStringLiteral("/srv/route.scr"), [&] {
            ranOn = QThread::currentThread();
            return 42;
        });
        QCOMPARE(result, 42);
        QVERIFY(ranOn && ranOn != QThread::currentThread());
        QVERIFY(!WaitingForFile());
        QVERIFY(!waitBox());
    }

    // A failure of the work comes back as itself, on the window's thread.
    void aFailureIsThrownHere()
    {
        const auto failure = failureOf<EFOpenError>([] {
            RunWaiting(QStringLiteral("/srv/route.scr"),
                       [] { throw EFOpenError(ErrorText::cannotOpen("/srv/route.scr")); });
        });
        QVERIFY2(failure, "no failure");
        QCOMPARE(failure->message(), ErrorText::cannotOpen("/srv/route.scr"));
    }

    // A long wait: the application goes on (timers, paint), the user's input goes
    // nowhere, and after half a second a box without buttons names the file.
    void aLongWaitIsShownAndTakesNoInput()
    {
        HeldWork work;
        QElapsedTimer clock;
        QString text, caption;
        qint64 shownAfter = -1;
        int ticks = 0;
        int buttons = -1;
        bool waiting = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            ++ticks;
            QDialog *box = waitBox();
            if (!box || shownAfter >= 0)
                return;
            shownAfter = clock.elapsed();
            waiting = WaitingForFile();
            text = box->findChild<QLabel *>(QStringLiteral("WaitText"))->text();
            caption = box->windowTitle();
            buttons = int(box->findChildren<QPushButton *>().size());
            // The user at the window meanwhile.
            QTest::keyClicks(m_window->field, QStringLiteral("typed"));
            QTest::mouseClick(m_window->button, Qt::LeftButton);
            QTest::keyClick(box, Qt::Key_Escape);
            box->close();
            QTimer::singleShot(100, [&] { work.release(); });
        });
        watch.start(20);
        clock.start();
        RunWaiting(QStringLiteral("/srv/mein\nroute.scr"), [&] { work(); });
        watch.stop();

        QVERIFY2(shownAfter >= Waiting::kBoxAfterMs, qPrintable(QString::number(shownAfter)));
        QVERIFY(waiting);
        QCOMPARE(text, QStringLiteral("Warte auf Datei /srv/mein\u240Aroute.scr …"));
        QCOMPARE(caption, QStringLiteral("Dorvale Menu Editor 1.0"));
        QCOMPARE(buttons, 0);
        // Neither Escape nor its close control ended the box before the work.
        QVERIFY(ticks > 1);
        QCOMPARE(m_window->field->text(), QString());
        QCOMPARE(m_window->clicks, 0);
        QVERIFY(work.ranOn() != QThread::currentThread());
        // Gone with the wait; input goes where it did.
        QVERIFY(!waitBox());
        QVERIFY(!WaitingForFile());
        QTest::keyClicks(m_window->field, QStringLiteral("x"));
        QCOMPARE(m_window->field->text(), QStringLiteral("x"));
        m_window->field->clear();
    }

    // Works waited for run in the order they came, also when a second one comes
    // while the first still waits (from a timer, say).
    void worksRunInTurn()
    {
        HeldWork first;
        QStringList order;
        QTimer::singleShot(50, [&] {
            QTimer::singleShot(50, [&] { first.release(); });
            RunWaiting(QStringLiteral("/srv/b"), [&] { order.append(QStringLiteral("second")); });
        });
        RunWaiting(QStringLiteral("/srv/a"), [&] {
            first();
            order.append(QStringLiteral("first"));
        });
        QTRY_COMPARE(order, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
    }

    // A dialog the work was asked from is not closed under it.
    void aDialogStaysOpenUnderTheWait()
    {
        QDialog dialog;
        dialog.show();
        HeldWork work;
        QTimer::singleShot(50, [&] {
            dialog.close();
            QTimer::singleShot(50, [&] { work.release(); });
        });
        RunWaiting(QStringLiteral("/srv/route.scr"), [&] { work(); });
        QVERIFY(dialog.isVisible());
    }

    // The window closed while a command waits: the text is kept at once (the form's
    // leave), the window goes, the command runs to its end without a question, and
    // then the window closes and the application is asked to end. Last: nothing is
    // asked of this test process afterwards.
    void leavingWhileWaiting()
    {
        // What reaches the application and the window meanwhile.
        class Seen : public QObject
        {
        public:
            int quits = 0;
            int closes = 0;

        protected:
            bool eventFilter(QObject *watched, QEvent *event) override
            {
                if (event->type() == QEvent::Quit && watched == qApp)
                    ++quits;
                if (event->type() == QEvent::Close && watched->isWidgetType())
                    ++closes;
                return event->type() == QEvent::Quit;
            }
        } seen;
        int kept = 0;
        bool visibleWhenKept = false;
        m_window->form.OnLeaveWhileWaiting = [&] {
            ++kept;
            visibleWhenKept = m_window->form.isVisible();
        };
        bool endAllowed = false;
        HeldWork work;
        QTimer::singleShot(50, [&] {
            m_window->form.close();
            // A second request, and the session's question whether it may end.
            m_window->form.close();
            endAllowed = m_window->form.CloseQuery();
            QTimer::singleShot(50, [&] { work.release(); });
        });
        bool visibleAfterWait = true;
        int quitsInTheCommand = -1;
        int closesInTheCommand = -1;
        bool asked = true;
        RunGuarded([&] {
            qApp->installEventFilter(&seen);
            RunWaiting(QStringLiteral("/srv/route.scr"), [&] { work(); });
            // The command goes on to its end, asking nothing.
            visibleAfterWait = m_window->form.isVisible();
            asked = AskYesNoOrLeave(QStringLiteral("Save now?"), QStringLiteral("caption")) !=
                    BoxAnswer::Left;
            quitsInTheCommand = seen.quits;
            closesInTheCommand = seen.closes;
        });
        QCOMPARE(kept, 1);
        QVERIFY(visibleWhenKept);
        QVERIFY(endAllowed);
        QVERIFY(!visibleAfterWait);
        QVERIFY2(!asked, "a box was shown after the user left");
        QVERIFY(LeftWithoutQuestions());
        QCOMPARE(quitsInTheCommand, 0);
        QCOMPARE(closesInTheCommand, 2);
        // Once the command has ended: the window closes, and the application ends.
        QCOMPARE(seen.closes, 3);
        QTRY_VERIFY(seen.quits > 0);
        qApp->removeEventFilter(&seen);
        QVERIFY(!m_window->form.isVisible());
    }

private:
    std::unique_ptr<Window> m_window;
};

QTEST_MAIN(TestWaiting)
#include "tst_waiting.moc"
