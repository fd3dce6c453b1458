#pragma once

#include "script/Clock.h"

// A clock that always reads the same moment, exactly as given.
class FixedClock final : public Clock
{
public:
    FixedClock(QDate date, QTime time) : m_date(date), m_time(time) {}
    QDate today() const override { return m_date; }
    QTime timeOfDay() const override { return m_time; }

private:
    QDate m_date;
    QTime m_time;
};
