#pragma once

#include "script/IntlSettings.h"

#include <QByteArray>
#include <QByteArrayView>

// The date and time a pattern is expanded for.
struct TMoment
{
    int year = 1;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// Patterns that a pattern can refer to by its letters.
enum class NamedPattern { ShortDate, LongDate, ShortTime, LongTime };

constexpr qsizetype kMaxPatternResult = 255;

// Expands a pattern of the regional date and time language; at most 255 bytes.
QByteArray ExpandPattern(QByteArrayView pattern, const TMoment &moment,
                         const TIntlSettings &settings);
// Expands one of the settings' own patterns; a reference back to it while it is
// being expanded yields nothing.
QByteArray ExpandPattern(NamedPattern which, const TMoment &moment, const TIntlSettings &settings);
