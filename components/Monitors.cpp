#include "components/Monitors.h"

#include "components/TForm.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <algorithm>

namespace {

Monitors::PrimaryQuery g_primaryQuery = nullptr;

} // namespace

void Monitors::setPrimaryQuery(PrimaryQuery query)
{
    g_primaryQuery = query;
}

QScreen *Monitors::primary()
{
    if (!g_primaryQuery)
        return QGuiApplication::primaryScreen();
    if (QScreen *named = g_primaryQuery())
        return named;
    if (QScreen *pointer = QGuiApplication::screenAt(QCursor::pos()))
        return pointer;
    return QGuiApplication::primaryScreen();
}

QScreen *Monitors::ofMainWindow()
{
    if (const TForm *form = TForm::mainWindow()) {
        if (QScreen *holding = QGuiApplication::screenAt(form->frameGeometry().center()))
            return holding;
        if (QScreen *own = form->screen())
            return own;
    }
    return primary();
}

QPoint Monitors::place(const QRect &monitor, const QRect &workArea, const QSize &outer,
                       int aboveShare)
{
    const QRect area = workArea.isValid() ? workArea : monitor;
    int x = monitor.x() + (monitor.width() - outer.width()) / 2;
    int y = monitor.y() + (monitor.height() - outer.height()) / aboveShare;
    // The right and bottom edges yield first, the top and left ones never.
    x = std::max(std::min(x, area.x() + area.width() - outer.width()), area.x());
    y = std::max(std::min(y, area.y() + area.height() - outer.height()), area.y());
    return QPoint(x, y);
}

void Monitors::placeOnMainWindowsMonitor(QWidget *window, int aboveShare)
{
    QScreen *area = ofMainWindow();
    if (!area)
        return;
    const QPoint outer = place(area->geometry(), area->availableGeometry(),
                               window->frameGeometry().size(), aboveShare);
    // The monitor first: from Qt 6.8 on, a window still on another one (Qt's first
    // guess, by the pointer) takes a position there and goes back to it, and at
    // ratio 2 the position is even converted for the other monitor.
    if (QWindow *handle = window->windowHandle())
        handle->setScreen(area);
    window->move(outer);
}
