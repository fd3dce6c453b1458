#include "components/Waiting.h"

#include "components/HandlerGuard.h"
#include "components/MessageBoxes.h"
#include "components/Monitors.h"
#include "components/TForm.h"
#include "storage/FileWorker.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace {

// A wait as short as a local disk's is over before anything else happens.
constexpr int kQuickMs = 50;

bool g_leaving = false;

// Also once it has gone out of sight.
QWidget *mainWindow()
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (qobject_cast<TForm *>(window))
            return window;
    }
    return nullptr;
}

// The box: the platform's information icon and one line, no button; it goes when
// the wait ends, and neither Escape nor its frame close it before.
class WaitBox : public QDialog
{
public:
    WaitBox(QWidget *owner, const QString &file)
        : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    {
        setObjectName(QStringLiteral("WaitBox"));
        // Told from the other boxes under the same caption (WM_WINDOW_ROLE on X11).
        setWindowRole(QStringLiteral("waiting"));
        const QWidget *form = mainWindow();
        setWindowTitle(form && !form->windowIconText().isEmpty()
                           ? form->windowIconText()
                           : QGuiApplication::applicationDisplayName());
        auto *layout = new QHBoxLayout(this);
        auto *icon = new QLabel(this);
        const int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
        icon->setPixmap(style()
                            ->standardIcon(QStyle::SP_MessageBoxInformation, nullptr, this)
                            .pixmap(size, size));
        icon->setAlignment(Qt::AlignTop);
        layout->addWidget(icon);
        auto *text = new QLabel(Waiting::kBoxText.arg(ShownPath(file)), this);
        text->setObjectName(QStringLiteral("WaitText"));
        text->setTextFormat(Qt::PlainText);
        layout->addWidget(text, 1);
        layout->setSizeConstraint(QLayout::SetFixedSize);
        // At least as wide as its caption, as the other boxes.
        const int beside = layout->sizeHint().width() - text->sizeHint().width();
        text->setMinimumWidth(std::max(0, CaptionWidth(windowTitle()) - beside));
        setScreen(Monitors::ofMainWindow());
    }

    void reject() override {}

protected:
    void showEvent(QShowEvent *event) override
    {
        QDialog::showEvent(event);
        Monitors::placeOnMainWindowsMonitor(this, 2);
    }
    void closeEvent(QCloseEvent *event) override { event->ignore(); }
};

bool isInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::InputMethod:
        return true;
    default:
        return false;
    }
}

// While anything waits: the user's input goes nowhere, a dialog is not closed
// under the wait, and the application's end is held until the command is over.
class Holder : public QObject
{
public:
    int waits = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if (isInput(type)) {
            // Taken, so that no shortcut is looked for either.
            if (type == QEvent::ShortcutOverride)
                event->accept();
            return true;
        }
        // The main window takes its own close (TForm); any other window is in
        // the middle of the work waited for.
        if (type == QEvent::Close && watched->isWidgetType() && !qobject_cast<TForm *>(watched)) {
            event->ignore();
            return true;
        }
        if (type == QEvent::Quit && watched == QCoreApplication::instance()) {
            if (!m_quitHeld) {
                m_quitHeld = true;
                AfterCommand([this] {
                    m_quitHeld = false;
                    QCoreApplication::postEvent(QCoreApplication::instance(),
                                                new QEvent(QEvent::Quit));
                });
            }
            // Out of the user's sight meanwhile: the end is under way.
            for (QWidget *window : QApplication::topLevelWidgets())
                window->hide();
            return true;
        }
        return false;
    }

private:
    bool m_quitHeld = false;
};

Holder &holder()
{
    static Holder *const theHolder = new Holder;
    return *theHolder;
}

// The loop a wait runs, reached from the worker's thread only through an event.
struct Wake
{
    QEventLoop *loop = nullptr;
};

} // namespace

void RunWaiting(const QString &file, const std::function<void()> &work)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) {
        work();
        return;
    }
    auto wake = std::make_shared<Wake>();
    const std::shared_ptr<FileWorker::Job> job = FileWorker::forWindow().start(work, [wake] {
        if (QCoreApplication *application = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                application,
                [wake] {
                    if (wake->loop)
                        wake->loop->quit();
                },
                Qt::QueuedConnection);
    });
    if (!job->waitUntilEnded(kQuickMs)) {
        const CommandScope waiting;
        Holder &held = holder();
        if (held.waits++ == 0)
            app->installEventFilter(&held);
        QPointer<WaitBox> box;
        QTimer showBox;
        showBox.setSingleShot(true);
        QObject::connect(&showBox, &QTimer::timeout, [&box, &file] {
            if (g_leaving)
                return;
            QWidget *owner = QApplication::activeWindow();
            if (!owner || !owner->isVisible())
                owner = mainWindow();
            box = new WaitBox(owner && owner->isVisible() ? owner : nullptr, file);
            box->show();
        });
        showBox.start(Waiting::kBoxAfterMs);
        QEventLoop loop;
        wake->loop = &loop;
        // Should the worker's word ever be lost, the loop still looks again now and then.
        QTimer lookAgain;
        QObject::connect(&lookAgain, &QTimer::timeout, &loop, &QEventLoop::quit);
        lookAgain.start(250);
        while (!job->ended()) {
            // A loop that cannot run (the application has been told to exit) must
            // not spin: the events are taken one call at a time instead.
            if (loop.exec() < 0 && !job->ended())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        wake->loop = nullptr;
        delete box;
        if (--held.waits == 0)
            app->removeEventFilter(&held);
    }
    // What the wait held back (a close, the application's end), unless a command
    // goes on around it.
    RunAfterCommand();
    job->rethrowFailure();
}

bool WaitingForFile()
{
    return holder().waits > 0;
}

void LeaveWithoutQuestions()
{
    g_leaving = true;
}

bool LeftWithoutQuestions()
{
    return g_leaving;
}
