#include "components/TForm.h"

#include "components/HandlerGuard.h"
#include "components/LayoutScaling.h"
#include "components/Monitors.h"
#include "components/Waiting.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QWindow>

namespace {

// Qt presents a plain top-level widget as a client area, which screen readers
// announce as a filler; ours is the application's frame, named by its caption.
QAccessibleInterface *accessibleForm(const QString &className, QObject *object)
{
    if (className == QLatin1String("TForm") && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Window);
    return nullptr;
}

} // namespace

TForm::TForm(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    static const bool accessible = [] {
        QAccessible::installFactory(accessibleForm);
        return true;
    }();
    Q_UNUSED(accessible);
    // A close request of our own, so it works also where no window manager binds it.
    auto *close = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_F4), this);
    connect(close, &QShortcut::activated, this, &QWidget::close);
}

bool TForm::CloseQuery()
{
    if (WaitingForFile()) {
        leaveWhileWaiting();
        return true;
    }
    bool canClose = true;
    const bool completed = RunGuarded([&] {
        if (OnCloseQuery)
            OnCloseQuery(this, canClose);
    });
    return completed && canClose;
}

void TForm::CloseWithoutQuery()
{
    m_queryAnswered = true;
    close();
    m_queryAnswered = false;
}

void TForm::place(QWidget *control, const QRect &design)
{
    control->setGeometry(design);
    m_design.append({control, design});
}

void TForm::setDesignClientSize(const QSize &size)
{
    m_designClientSize = size;
    setFixedSize(size);
}

void TForm::ScaleBy(int num, int den)
{
    for (const auto &[control, design] : std::as_const(m_design)) {
        if (control)
            control->setGeometry(LayoutScaling::scaleRect(design, num, den));
    }
    setFixedSize(LayoutScaling::mulDiv(m_designClientSize.width(), num, den),
                 LayoutScaling::mulDiv(m_designClientSize.height(), num, den));
}

void TForm::leaveWhileWaiting()
{
    if (m_leaving)
        return;
    m_leaving = true;
    LeaveWithoutQuestions();
    if (OnLeaveWhileWaiting)
        RunGuarded(OnLeaveWhileWaiting);
    hide();
    AfterCommand([window = QPointer<TForm>(this)] {
        if (window)
            window->CloseWithoutQuery();
        // Hidden already, the window's close alone may not end the loop.
        QCoreApplication::postEvent(QCoreApplication::instance(), new QEvent(QEvent::Quit));
    });
}

void TForm::closeEvent(QCloseEvent *event)
{
    if (WaitingForFile()) {
        leaveWhileWaiting();
        event->ignore();
        return;
    }
    if (m_queryAnswered || CloseQuery())
        event->accept();
    else
        event->ignore();
}

void TForm::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_shownBefore)
        return;
    m_shownBefore = true;
    // Every control's accessible object now, while the window is the only one: Qt 6.8
    // hands a new object the number of one just gone, and a screen reader that still
    // holds the gone one (a box's button) takes the control made later under that
    // number for dead and says nothing of it.
    for (QWidget *control : findChildren<QWidget *>())
        QAccessible::queryAccessibleInterface(control);
    centreOnScreen();
    m_placing = true;
    if (onWayland() && windowHandle()) {
        // Qt's own title bar on Wayland offers maximize even on a fixed window, and Qt
        // would answer the compositor's maximized size with the fixed one, a protocol
        // error that ends the program. Asked so, the window may take that size until
        // event() has taken the state back and changeEvent() the fixed size.
        connect(windowHandle(), &QWindow::windowStateChanged, this, [this](Qt::WindowState state) {
            if (state == Qt::WindowMaximized || state == Qt::WindowFullScreen)
                windowHandle()->setMaximumSize(QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
        });
        windowHandle()->installEventFilter(this);
    }
    if (!focusWidget()) {
        // The first control in tab order that takes the focus.
        for (QWidget *w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
            if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(this) && w->isEnabled()) {
                w->setFocus(Qt::TabFocusReason);
                break;
            }
        }
    }
}

void TForm::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    // A window manager may fullscreen or maximize even a fixed window; it goes back
    // to its normal state, and to its place once the frame is back.
    constexpr Qt::WindowStates enlarged = Qt::WindowFullScreen | Qt::WindowMaximized;
    if (windowState() & enlarged) {
        // A Wayland compositor sizes and places the window itself. Where the window
        // asked for the state (Qt's own maximize control) it takes the enlarged size
        // first (see showEvent() and event()); where the compositor set it (sway, KWin,
        // weston's key bindings), the fixed window keeps its size, no resize follows,
        // and the state goes back once the window has answered the compositor.
        if (onWayland()) {
            QTimer::singleShot(0, this, [this] { takeBackOnWayland(); });
            return;
        }
        setWindowState(windowState() & ~enlarged);
        m_sinceTakenBack.start();
        // Placed for the frame it will get back, not the bare one it has meanwhile.
        centreOnScreen(m_normalFrame);
    } else if (onWayland() && windowHandle()) {
        windowHandle()->setMaximumSize(maximumSize());
    }
}

bool TForm::eventFilter(QObject *watched, QEvent *event)
{
    // The normal state a Wayland compositor sends back, once acknowledged, takes effect
    // only with the window's next frame (KWin keeps the fullscreen until then), and a
    // window that keeps its size draws none by itself. Not in an enlarged state: a
    // frame of the fixed size there is a protocol error to weston. Every control is
    // drawn again, not only the form: with the title bar back the frame is a new
    // buffer, where Qt 6.8 leaves the controls that paint their own background (the
    // text areas, the header) black.
    if (watched == windowHandle() && event->type() == QEvent::WindowStateChange &&
        !(windowHandle()->windowStates() & (Qt::WindowFullScreen | Qt::WindowMaximized))) {
        update();
        for (QWidget *control : findChildren<QWidget *>())
            control->update();
    }
    return QWidget::eventFilter(watched, event);
}

void TForm::takeBackOnWayland()
{
    constexpr Qt::WindowStates enlarged = Qt::WindowFullScreen | Qt::WindowMaximized;
    if (windowState() & enlarged)
        setWindowState(windowState() & ~enlarged);
}

TForm *TForm::mainWindow()
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        auto *form = qobject_cast<TForm *>(window);
        if (form && form->isVisible())
            return form;
    }
    return nullptr;
}

bool TForm::onWayland()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

bool TForm::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize) {
        // Not the frame of the enlarged state, which a manager may keep a moment after
        // the state went back: i3 centres the fixed window in a frame of the screen's
        // size, which Qt reads as margins below zero.
        const QMargins frame = frameMargins();
        const bool enclosing =
            frame.left() >= 0 && frame.top() >= 0 && frame.right() >= 0 && frame.bottom() >= 0;
        if (!frame.isNull() && enclosing &&
            !(windowState() & (Qt::WindowFullScreen | Qt::WindowMaximized)))
            m_normalFrame = frame;
    }
    // On Wayland the state goes back once the window has its enlarged size.
    if (event->type() == QEvent::Resize && onWayland() &&
        (windowState() & (Qt::WindowFullScreen | Qt::WindowMaximized)))
        QTimer::singleShot(0, this, [this] { takeBackOnWayland(); });
    // A window manager that enlarges the fixed window just after the window has taken
    // back its maximize (the manager's answer comes late) gets the window's own size
    // and place again. Only then: a tiling manager that always sizes its windows
    // itself would otherwise be asked again and again.
    if (event->type() == QEvent::Resize && !onWayland() && m_sinceTakenBack.isValid() &&
        m_sinceTakenBack.elapsed() < 3000 && minimumSize() == maximumSize() &&
        size() != minimumSize() &&
        !(windowState() & (Qt::WindowFullScreen | Qt::WindowMaximized))) {
        QTimer::singleShot(0, this, [this] {
            if (size() != minimumSize() && windowState() == Qt::WindowNoState)
                centreOnScreen(m_normalFrame);
        });
    }
    if (m_placing) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::WindowActivate: {
            // A frame that goes away is the window manager's fullscreen, which
            // changeEvent() undoes; placing the bare window now would be what the
            // manager restores afterwards.
            // Nor is a frame smaller than the window one to place by (i3's fullscreen
            // frame on its way back).
            const QMargins frame = frameMargins();
            const bool enclosing =
                frame.left() >= 0 && frame.top() >= 0 && frame.right() >= 0 && frame.bottom() >= 0;
            if (frame != m_centredFrame && enclosing &&
                !(frame.isNull() && !m_normalFrame.isNull()))
                centreOnScreen(frame);
            break;
        }
        case QEvent::WindowDeactivate:
            m_placing = false;
            break;
        default:
            break;
        }
    }
    return handled;
}

QMargins TForm::frameMargins() const
{
    // Fresh from the window system; the widget's own frame size may lag behind.
    return windowHandle() ? windowHandle()->frameMargins() : QMargins();
}

void TForm::centreOnScreen()
{
    centreOnScreen(frameMargins());
}

void TForm::centreOnScreen(const QMargins &frame)
{
    // Chosen once: the pointer may move on while the frame comes.
    if (!m_monitor)
        m_monitor = Monitors::primary();
    const QScreen *target = m_monitor ? m_monitor.data() : screen();
    if (!target)
        return;
    m_centredFrame = frame;
    // The window's own size, also where a window manager has just enlarged it.
    const QSize own = minimumSize() == maximumSize() ? minimumSize() : size();
    const QPoint outer =
        Monitors::place(target->geometry(), target->availableGeometry(), own.grownBy(frame), 2);
    setGeometry(QRect(outer + QPoint(frame.left(), frame.top()), own));
}
