#pragma once

#include <QDate>
#include <QTime>

// Where the stamp's date and time come from; tests pass a fixed one.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual QDate today() const = 0;
    // Whole seconds: a fraction is dropped, never rounded up.
    virtual QTime timeOfDay() const = 0;
};

class SystemClock final : public Clock
{
public:
    QDate today() const override;
    QTime timeOfDay() const override;

    // The clock's reading with its milliseconds dropped; 14:05:09.990 stays 14:05:09.
    static QTime wholeSeconds(QTime reading);
};
