/*
 * Scaling here goes through mulDiv, which multiplies in double so that the product cannot overflow
 * int, and rounds halves away from zero.
 */
#include "components/LayoutScaling.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

int LayoutScaling::mulDiv(int a, int b, int c)
{
    if (c == 0)
        return -1;
    return int(std::llround(double(a) * double(b) / double(c)));
}

QRect LayoutScaling::scaleRect(const QRect &design, int num, int den)
{
    // Edges are scaled, not sizes: at 5/4, x 1 and width 1 give edges 1 and 3, and a neighbour
    // starting at 2 also lands on 3.
    const int left = mulDiv(design.x(), num, den);
    const int top = mulDiv(design.y(), num, den);
    const int right = mulDiv(design.x() + design.width(), num, den);
    const int bottom = mulDiv(design.y() + design.height(), num, den);
    return QRect(left, top, right - left, bottom - top);
}

int LayoutScaling::fontHeightForScreen(int designHeight, int screenDpi)
{
    return screenDpi == kDesignDpi ? designHeight : mulDiv(designHeight, screenDpi, kDesignDpi);
}

int LayoutScaling::scaleOwnFontHeight(int height, int screenDpi, int num, int den)
{
    // Rounded to whole points at each step: 20 pixels at 120 dpi are 12 points, at 5/4 15, hence
    // 25 pixels.
    const int points = mulDiv(std::abs(height), 72, screenDpi);
    const int scaled = mulDiv(points, num, den);
    const int pixels = mulDiv(scaled, screenDpi, 72);
    return height < 0 ? -pixels : pixels;
}

QPoint LayoutScaling::placeOnScreen(const QRect &screen, const QSize &outer, int aboveShare)
{
    return QPoint(screen.x() + std::max(0, (screen.width() - outer.width()) / 2),
                  screen.y() + std::max(0, (screen.height() - outer.height()) / aboveShare));
}
