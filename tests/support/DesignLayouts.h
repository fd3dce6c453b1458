#pragma once

#include <algorithm>

#include <QColor>
#include <QImage>
#include <QList>
#include <QRect>
#include <QSize>
#include <QString>

// The main window in logical pixels at the densities a desktop gives: the design at
// 120 dpi, and what the design's own rule (text height against 20, edges scaled)
// makes of it where the window font's text height is 16, 24 or 28. Written out by
// hand from the rule, so that the code is checked against the rule, not itself.
struct WindowLayout
{
    int logicalDpi;
    int windowFontPixels;
    int textHeight;
    int memoFontPixels;
    QSize client;
    QRect label;
    QRect panel;
    QRect saveButton; // relative to the panel
    QRect loadButton;
    QRect memo;
    QRect reference;
};

inline const QList<WindowLayout> &designLayouts()
{
    static const QList<WindowLayout> layouts = {
        {96,
         14,
         16,
         13,
         {451, 279},
         {0, 13, 244, 16},
         {243, 0, 206, 46},
         {6, 6, 97, 33},
         {109, 6, 90, 33},
         {0, 45, 244, 234},
         {250, 45, 199, 231}},
        {120,
         17,
         20,
         17,
         {564, 349},
         {0, 16, 305, 20},
         {304, 0, 257, 57},
         {8, 8, 121, 41},
         {136, 8, 113, 41},
         {0, 56, 305, 293},
         {312, 56, 249, 289}},
        {144,
         20,
         24,
         22,
         {677, 419},
         {0, 19, 366, 24},
         {365, 0, 308, 68},
         {10, 10, 145, 49},
         {163, 10, 136, 49},
         {0, 67, 366, 352},
         {374, 67, 299, 347}},
        {168,
         24,
         28,
         23,
         {790, 489},
         {0, 22, 427, 28},
         {426, 0, 359, 80},
         {11, 11, 170, 58},
         {190, 11, 159, 58},
         {0, 78, 427, 411},
         {437, 78, 348, 405}},
    };
    return layouts;
}

inline const WindowLayout *designLayoutAt(int logicalDpi)
{
    for (const WindowLayout &layout : designLayouts()) {
        if (layout.logicalDpi == logicalDpi)
            return &layout;
    }
    return nullptr;
}

// What Qt makes of an X server's Xft.dpi once ratios are rounded down to whole device
// pixels: the ratio, and the density that is left for the layout.
struct ScreenDensity
{
    int xftDpi;
    int ratio;
    int logicalDpi;
};

inline ScreenDensity screenDensityAt(int xftDpi)
{
    const int ratio = xftDpi / 96;
    return {xftDpi, ratio, xftDpi / ratio};
}

// The two glyphs, enabled half, one character a pixel; the full stop is transparent.
inline const char *const kSaveGlyphRows[] = {
    "Y......Y.......Y", ".Y.....YY.....Y.", ".YY....YY....YY.", "..YY...YY...YY..",
    "...KKKKKKKKKY...", "..KLKDHHHHHLK...", "..KLLLKHHHHHHK..", ".YKHKLDKKKKKKKKY",
    "YYKHHHLHHHHKYYY.", "..KHKKHKKKHK....", "..KHHHHHHHHK....", "..KKKKKKKKKKY...",
    "..YYDDDYYDDDYY..", ".YY....YY....YY.", ".Y.....YY.....Y.", "........Y......Y",
};
inline const char *const kLoadGlyphRows[] = {
    "................", "................", "..DKKKKD........", "..KYHYHK........",
    ".KYHYHYHKKK.....", ".KHYHYHYHYHK....", ".KYHYHYHYHYK....", ".KHYHKKKKKKKKKK.",
    ".KYHKYLYLYLYLYK.", ".KHKYLYLYLYLYK..", ".KKYLYLYLYLYK...", "..KKKKKKKKKK....",
    "................", "................", "................", "................",
};

// The colour of a grid character; false for the transparent one.
inline bool glyphColour(char key, QRgb *rgb)
{
    switch (key) {
    case 'K':
        *rgb = qRgb(0, 0, 0);
        return true;
    case 'H':
        *rgb = qRgb(255, 255, 255);
        return true;
    case 'Y':
        *rgb = qRgb(255, 255, 0);
        return true;
    case 'D':
        *rgb = qRgb(127, 127, 127);
        return true;
    case 'L':
        *rgb = qRgb(191, 191, 191);
        return true;
    default:
        return false;
    }
}

// The first pixel where a glyph drawn at a whole ratio, its top-left at `at`, differs
// from its grid: each grid pixel must be a ratio x ratio block of its colour, and each
// transparent one whatever `face` says is beneath it. Empty when there is none.
template <typename Face>
QString glyphMismatch(const QImage &image, QPoint at, const char *const *rows, int ratio, Face face)
{
    for (int y = 0; y < 16 * ratio; ++y) {
        for (int x = 0; x < 16 * ratio; ++x) {
            const QPoint device = at + QPoint(x, y);
            if (!image.rect().contains(device))
                return QStringLiteral("glyph leaves the picture at %1,%2").arg(x).arg(y);
            QRgb expected = 0;
            const bool opaque = glyphColour(rows[y / ratio][x / ratio], &expected);
            if (!opaque)
                expected = face(device);
            const QRgb seen = image.pixel(device) & RGB_MASK;
            if (seen != (expected & RGB_MASK)) {
                return QStringLiteral("glyph pixel %1,%2 (device %3,%4, %5): %6, not %7")
                    .arg(x / ratio)
                    .arg(y / ratio)
                    .arg(x)
                    .arg(y)
                    .arg(opaque ? "opaque" : "transparent")
                    .arg(QColor(seen).name(), QColor(expected).name());
            }
        }
    }
    return {};
}

// How many pixels of `area` are not `colour`.
inline int pixelsOtherThan(const QImage &image, const QRect &area, QRgb colour)
{
    int others = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            others += !image.rect().contains(x, y) ||
                      (image.pixel(x, y) & RGB_MASK) != (colour & RGB_MASK);
    }
    return others;
}

// The first pixel of the outermost ring of `area` (logical pixels) where `shot`, drawn
// at a whole ratio, is not a ratio x ratio block of the same pixel in `single`, the
// same picture drawn at ratio 1. Empty when there is none.
inline QString ringMismatch(const QImage &shot, const QImage &single, const QRect &area, int ratio)
{
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const bool edgeRow = y == area.top() || y == area.bottom();
        for (int x = area.left(); x <= area.right();
             x += edgeRow ? 1 : std::max(1, area.width() - 1)) {
            if (!single.rect().contains(x, y))
                return QStringLiteral("%1,%2 lies outside the ratio-1 picture").arg(x).arg(y);
            const QRgb wanted = single.pixel(x, y) & RGB_MASK;
            for (int k = 0; k < ratio * ratio; ++k) {
                const QPoint device(x * ratio + k % ratio, y * ratio + k / ratio);
                if (!shot.rect().contains(device))
                    return QStringLiteral("device %1,%2 lies outside the picture")
                        .arg(device.x())
                        .arg(device.y());
                const QRgb seen = shot.pixel(device) & RGB_MASK;
                if (seen != wanted) {
                    return QStringLiteral("ring pixel %1,%2 (device %3,%4): %5, not %6")
                        .arg(x)
                        .arg(y)
                        .arg(device.x())
                        .arg(device.y())
                        .arg(QColor(seen).name(), QColor(wanted).name());
                }
            }
        }
    }
    return {};
}
