/*
 * Reads the system's local date and time, with the time cut down to whole seconds.
 */
#include "script/Clock.h"

#include <QDateTime>

QDate SystemClock::today() const
{
    return QDate::currentDate();
}

QTime SystemClock::timeOfDay() const
{
    return wholeSeconds(QTime::currentTime());
}

QTime SystemClock::wholeSeconds(QTime reading)
{
    return QTime(reading.hour(), reading.minute(), reading.second());
}
