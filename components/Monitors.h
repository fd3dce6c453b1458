#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QScreen;
class QWidget;

// Which monitor a window opens on, where there are several.
namespace Monitors {

// The monitor the main window is centred on: the one the desktop names primary, or,
// where it names none, the one holding the pointer.
QScreen *primary();
// The monitor that holds the main window (its centre): the dialogs and boxes it
// opens go there, also those without an owner window.
QScreen *ofMainWindow();

// What the platform says about its primary monitor: a screen, or null when the
// desktop names none. Where nothing is installed, Qt's primary screen is taken.
using PrimaryQuery = QScreen *(*)();
void setPrimaryQuery(PrimaryQuery query);

// Where a window of this outer size goes on a monitor: centred across, with
// 1/aboveShare of the free height above it, then moved into the work area so that
// its title bar can be reached; where it is larger, its top and left edges stay in.
QPoint place(const QRect &monitor, const QRect &workArea, const QSize &outer, int aboveShare);

// Puts a dialog or box there on the main window's monitor, once its size is final and
// before it is mapped.
void placeOnMainWindowsMonitor(QWidget *window, int aboveShare);

} // namespace Monitors
