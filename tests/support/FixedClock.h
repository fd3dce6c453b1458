#pragma once

#include "Clock.h"

// A clock that always reads the same moment.
class FixedClock final : public Clock
{
public:
    FixedClock(QDate date, QTime time) : m_date(date), m_time(time) {}
    QDate today() const override { return m_date; }
    QTime timeOfDay() const override
    {
        return QTime(m_time.hour(), m_time.minute(), m_time.second());
    }

private:
    QDate m_date;
    QTime m_time;
};
