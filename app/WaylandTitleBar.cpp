#include "app/WaylandTitleBar.h"

#include <QtWaylandClient/private/qwaylandabstractdecoration_p.h>
#include <QtWaylandClient/private/qwaylanddecorationplugin_p.h>
#include <QtWaylandClient/private/qwaylandwindow_p.h>
#include <qpa/qwindowsysteminterface.h>

#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QWindow>

using QtWaylandClient::QWaylandAbstractDecoration;
using QtWaylandClient::QWaylandInputDevice;

namespace {

// Sizes in the window's own pixels; the compositor's scale enlarges them like the rest.
constexpr int kTitleHeight = 24;
constexpr int kBorder = 1;
// Resizable windows (the file dialogs) get edges wide enough to take with the pointer.
constexpr int kResizeBorder = 4;
constexpr int kControl = 18;

// The title bar Qt's Wayland plugin draws where the compositor leaves it to the program,
// with the controls a window can use: close always; maximize only for a window whose
// size may change. Qt's own title bar offers maximize on the fixed main window too, which
// compositors from weston 14 on answer with a protocol error that ends the program.
class WaylandTitleBar : public QWaylandAbstractDecoration
{
public:
    QMargins margins(MarginsType type) const override
    {
        if (type == ShadowsOnly)
            return {};
        const int border = resizable() ? kResizeBorder : kBorder;
        return QMargins(border, kTitleHeight, border, border);
    }

    bool handleMouse(QWaylandInputDevice *input, const QPointF &local, const QPointF &,
                     Qt::MouseButtons buttons, Qt::KeyboardModifiers) override
    {
        const Control pressedOn = controlAt(local);
        if (isLeftClicked(buttons)) {
            m_pressed = pressedOn;
            if (pressedOn == Control::TitleBar)
                startMove(input, buttons);
            else if (pressedOn == Control::Edge)
                startResize(input, edgesAt(local), buttons);
        } else if (isLeftReleased(buttons)) {
            if (pressedOn == m_pressed)
                activate(pressedOn);
            m_pressed = Control::None;
        } else if (isRightClicked(buttons) && pressedOn == Control::TitleBar) {
            showWindowMenu(input);
        }
        setMouseButtons(buttons);
        return false;
    }

    bool handleTouch(QWaylandInputDevice *input, const QPointF &local, const QPointF &,
                     QEventPoint::State state, Qt::KeyboardModifiers) override
    {
        const Control touched = controlAt(local);
        if (state == QEventPoint::Pressed && touched == Control::TitleBar)
            startMove(input, Qt::LeftButton);
        else if (state == QEventPoint::Released)
            activate(touched);
        return touched != Control::None;
    }

protected:
    void paint(QPaintDevice *device) override
    {
        const QPalette palette = QGuiApplication::palette();
        const bool active = window()->isActive();
        const QRect surface(QPoint(), waylandWindow()->surfaceSize());
        // The window's own buffer lies inside the margins (windowContentGeometry() is the
        // whole surface, title bar included, less shadows: painting outside it paints nothing).
        const QRect content = surface.marginsRemoved(margins(Full));
        const QColor face = active ? palette.color(QPalette::Active, QPalette::Window).darker(112)
                                   : palette.color(QPalette::Inactive, QPalette::Window);
        const QColor text =
            palette.color(active ? QPalette::Active : QPalette::Inactive, QPalette::WindowText);

        QPainter painter(device);
        // Only the frame.
        QRegion frame(surface);
        frame -= content;
        painter.setClipRegion(frame);
        painter.fillRect(surface, face);
        painter.setPen(palette.color(QPalette::Mid));
        painter.drawRect(surface.adjusted(0, 0, -1, -1));
        painter.setClipping(false);

        const QRect close = controlRect(0);
        QRect caption(content.left() + 4, 0, close.left() - content.left() - 8, kTitleHeight);
        if (resizable())
            caption.setRight(controlRect(1).left() - 4);
        painter.setPen(text);
        QFont font = QGuiApplication::font();
        font.setBold(true);
        painter.setFont(font);
        painter.drawText(
            caption, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
            painter.fontMetrics().elidedText(window()->title(), Qt::ElideRight, caption.width()));

        QPen pen(text, 1.5);
        painter.setPen(pen);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF cross = QRectF(close).adjusted(5, 5, -5, -5);
        painter.drawLine(cross.topLeft(), cross.bottomRight());
        painter.drawLine(cross.topRight(), cross.bottomLeft());
        if (resizable())
            painter.drawRect(QRectF(controlRect(1)).adjusted(5, 5, -5, -5));
    }

private:
    enum class Control { None, TitleBar, Edge, Close, Maximize };

    bool resizable() const
    {
        const QWindow *w = window();
        return w && w->minimumSize() != w->maximumSize();
    }

    // The controls from the right: 0 close, 1 maximize.
    QRect controlRect(int fromRight) const
    {
        const QRect surface(QPoint(), waylandWindow()->surfaceSize());
        const int gap = (kTitleHeight - kControl) / 2;
        const int right = surface.right() - margins(Full).right() - gap;
        return QRect(right - (fromRight + 1) * kControl - fromRight * gap + 1, gap, kControl,
                     kControl);
    }

    Control controlAt(const QPointF &local) const
    {
        const QPoint at = local.toPoint();
        if (controlRect(0).contains(at))
            return Control::Close;
        if (resizable() && controlRect(1).contains(at))
            return Control::Maximize;
        if (resizable() && edgesAt(local))
            return Control::Edge;
        const QRect surface(QPoint(), waylandWindow()->surfaceSize());
        if (at.y() >= 0 && at.y() < kTitleHeight && surface.contains(at))
            return Control::TitleBar;
        return Control::None;
    }

    Qt::Edges edgesAt(const QPointF &local) const
    {
        const QRect surface(QPoint(), waylandWindow()->surfaceSize());
        Qt::Edges edges;
        if (local.x() < kResizeBorder)
            edges |= Qt::LeftEdge;
        if (local.x() >= surface.width() - kResizeBorder)
            edges |= Qt::RightEdge;
        if (local.y() < kResizeBorder)
            edges |= Qt::TopEdge;
        if (local.y() >= surface.height() - kResizeBorder)
            edges |= Qt::BottomEdge;
        return edges;
    }

    void activate(Control control)
    {
        switch (control) {
        case Control::Close:
            // As the compositor's own close request: the window's close question runs.
            QWindowSystemInterface::handleCloseEvent(window());
            break;
        case Control::Maximize:
            window()->setWindowStates(window()->windowStates() ^ Qt::WindowMaximized);
            break;
        default:
            break;
        }
    }

    Control m_pressed = Control::None;
};

} // namespace

// Found by Qt's Wayland plugin among the title bars it may draw; chosen by
// UseOwnWaylandTitleBar().
class WaylandTitleBarPlugin : public QtWaylandClient::QWaylandDecorationPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QWaylandDecorationFactoryInterface_iid FILE "WaylandTitleBar.json")

public:
    QWaylandAbstractDecoration *create(const QString &, const QStringList &) override
    {
        return new WaylandTitleBar;
    }
};

#include "WaylandTitleBar.moc"
