#pragma once

#include <QPoint>
#include <QRect>

// The window is designed in pixels at 120 pixels per inch, where the window
// font's text height is 20; these turn design values into the screen's.
namespace LayoutScaling {

constexpr int kDesignDpi = 120;
constexpr int kDesignTextHeight = 20;

// a * b / c, rounded to the nearest whole number.
int mulDiv(int a, int b, int c);
// Scales by num / den so that edges that meet in the design still meet.
QRect scaleRect(const QRect &design, int num, int den);
// A font's character height (negative: without internal leading) for the screen.
int fontHeightForScreen(int designHeight, int screenDpi);
// A control's own font, rescaled by num / den through its size in points.
int scaleOwnFontHeight(int height, int screenDpi, int num, int den);

// Where a window of this outer size goes on a screen: centred across, with
// 1/aboveShare of the free height above it, never off the top or left edge.
QPoint placeOnScreen(const QRect &screen, const QSize &outer, int aboveShare);

} // namespace LayoutScaling
