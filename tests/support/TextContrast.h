#pragma once

#include "ui/Unit1.h"

#include <QHash>
#include <QImage>
#include <QPalette>
#include <QTest>

#include <cmath>

// Whether the window's texts stand out from what is around them, read from its own
// pixels: the contrast ratio of readability guidelines (4.5:1 at least for text).

inline double luminance(QRgb rgb)
{
    const auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) +
           0.0722 * channel(qBlue(rgb));
}

// The contrast ratio as readability guidelines define it, 1 to 21.
inline double contrast(QRgb a, QRgb b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

struct Ink
{
    QRgb background = 0;
    QRgb strongest = 0;
    double contrast = 1;
};

// The area's commonest colour is what the text stands on; its ink at full cover is
// the pixel that differs most from it.
inline Ink inkIn(const QImage &image, const QRect &area)
{
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[image.pixel(x, y) | 0xFF000000u];
    }
    Ink ink;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            ink.background = it.key();
        }
    }
    ink.strongest = ink.background;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const double c = contrast(it.key(), ink.background);
        if (c > ink.contrast) {
            ink.contrast = c;
            ink.strongest = it.key();
        }
    }
    return ink;
}

inline QString describe(QRgb rgb)
{
    return QStringLiteral("%1,%2,%3").arg(qRed(rgb)).arg(qGreen(rgb)).arg(qBlue(rgb));
}

// Where the caption of a glyph button stands: as the button lays it out.
inline QRect captionRect(const TBitBtn *button)
{
    QString plain = button->text();
    plain.remove(u'&');
    const QFontMetrics metrics = button->fontMetrics();
    const int width = metrics.horizontalAdvance(plain);
    const int glyph = TBitBtn::kGlyphSize + TBitBtn::kSpacing;
    const int left = (button->width() - glyph - width) / 2 + glyph;
    return QRect(left, (button->height() - metrics.height()) / 2, width, metrics.height());
}

// Every text of the shown window readable on its ground; where the window takes a
// ground from the palette (the header on the button face, the reference on the view),
// that ground is `chosen`'s. Empty when so, otherwise what is not.
inline QString everyTextReadable(const QImage &shot, const TForm1 &form, const QPalette &chosen)
{
    const int r = qRound(shot.devicePixelRatio());
    const auto inForm = [&](const QWidget *w, const QRect &area) {
        const QRect logical(w->mapTo(&form, area.topLeft()), area.size());
        return QRect(logical.topLeft() * r, logical.size() * r);
    };
    const struct
    {
        const char *text;
        QRect area;
        QPalette::ColorRole ground;
    } texts[] = {
        {"Label1", inForm(form.Label1, form.Label1->rect()), QPalette::Button},
        {"BitBtn1", inForm(form.BitBtn1, captionRect(form.BitBtn1)), QPalette::NoRole},
        {"BitBtn2", inForm(form.BitBtn2, captionRect(form.BitBtn2)), QPalette::NoRole},
        {"Memo3", inForm(form.Memo3->viewport(), form.Memo3->viewport()->rect()), QPalette::Base},
    };
    for (const auto &text : texts) {
        const Ink ink = inkIn(shot, text.area);
        if (ink.contrast < 4.5)
            return QStringLiteral("%1: text %2 on %3, contrast %4")
                .arg(QLatin1String(text.text), describe(ink.strongest), describe(ink.background))
                .arg(ink.contrast, 0, 'f', 2);
        // The ground is the scheme's own, where the window fixes its role.
        if (text.ground != QPalette::NoRole &&
            ink.background != (chosen.color(text.ground).rgb() | 0xFF000000u))
            return QStringLiteral("%1 on %2, not on the scheme's %3")
                .arg(QLatin1String(text.text), describe(ink.background),
                     describe(chosen.color(text.ground).rgb()));
    }
    return {};
}

// The editing area's own yellow on magenta, whatever the scheme.
inline QString editingAreaKeepsItsColours(const QImage &shot, const TForm1 &form)
{
    const int r = qRound(shot.devicePixelRatio());
    const QRect logical(form.Memo1->viewport()->mapTo(&form, QPoint()),
                        form.Memo1->viewport()->size());
    const Ink ink = inkIn(shot, QRect(logical.topLeft() * r, logical.size() * r));
    if (ink.background != qRgb(255, 0, 255) || ink.strongest != qRgb(255, 255, 0))
        return QStringLiteral("the editing area is %1 on %2")
            .arg(describe(ink.strongest), describe(ink.background));
    return {};
}
