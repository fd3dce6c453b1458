#include "script/ModificationStamp.h"

#include "script/Pattern.h"

QByteArray MakeModificationStamp(const TIntlSettings &settings, const Clock &clock)
{
    QByteArray line = "; modified ";

    const QDate date = clock.today();
    line += ExpandPattern(NamedPattern::ShortDate, TMoment{date.year(), date.month(), date.day()},
                          settings);
    line += ", um ";

    // The time text has no date part; the long time pattern never asks for one.
    const QTime time = clock.timeOfDay();
    TMoment moment;
    moment.hour = time.hour();
    moment.minute = time.minute();
    moment.second = time.second();
    line += ExpandPattern(NamedPattern::LongTime, moment, settings);

    return line.left(kMaxPatternResult);
}
