/*
 * Builds date and time texts by running the short date and long time patterns separately and
 * joining the results. Each expansion is already held to kMaxPatternResult, but the joined text
 * can exceed it, so both public functions cut once more.
 */
#include "script/ModificationStamp.h"

#include "script/Pattern.h"

namespace {

QByteArray dateText(QDate date, const TIntlSettings &settings)
{
    return ExpandPattern(NamedPattern::ShortDate, TMoment{date.year(), date.month(), date.day()},
                         settings);
}

// The time text has no date part; the long time pattern never asks for one.
QByteArray timeText(QTime time, const TIntlSettings &settings)
{
    TMoment moment;
    moment.hour = time.hour();
    moment.minute = time.minute();
    moment.second = time.second();
    return ExpandPattern(NamedPattern::LongTime, moment, settings);
}

} // namespace

QByteArray DateTimeText(QDate date, QTime time, const TIntlSettings &settings)
{
    return (dateText(date, settings) + ' ' + timeText(time, settings)).left(kMaxPatternResult);
}

QByteArray MakeModificationStamp(const TIntlSettings &settings, const Clock &clock)
{
    QByteArray line = "; modified ";

    line += dateText(clock.today(), settings);
    line += ", um ";
    line += timeText(clock.timeOfDay(), settings);

    // The date stands before the time, so an overlong line loses the end of its time first.
    return line.left(kMaxPatternResult);
}
