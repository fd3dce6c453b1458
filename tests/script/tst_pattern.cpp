/*
 * Checks the text of a modification stamp and the expansion of the date and time patterns behind
 * it. The stamp rows go from [intl] profile lines through TIntlSettings and a fixed clock to
 * MakeModificationStamp, while the expand rows call ExpandPattern directly with default settings.
 * Expected texts are single-byte, with \xE4 for the a-umlaut. Other tests check that SystemClock
 * cuts its reading to whole seconds, and that self-referring patterns and overlong results come to
 * an end.
 */
#include "script/ModificationStamp.h"
#include "script/Pattern.h"
#include "tests/support/FixedClock.h"

#include <QTest>

namespace {

// A one-digit day and month, so that d and dd, or m and mm, give different texts: 7 and 07, 3 and
// 03.
const QDate kFriday(1997, 3, 7);

// The section header goes in front, so a row lists just the entries it changes; empty lines leave
// a bare [intl] section and with it the defaults.
TIntlSettings settingsFrom(const QByteArray &lines)
{
    return TIntlSettings::fromProfile("[intl]\n" + lines);
}

TMoment at(int hour, int minute, int second)
{
    return TMoment{1997, 3, 7, hour, minute, second};
}

} // namespace

class TestPattern : public QObject
{
    Q_OBJECT

private slots:
    void stamp_data()
    {
        QTest::addColumn<QByteArray>("profile");
        QTest::addColumn<QTime>("time");
        QTest::addColumn<QByteArray>("stamp");
        const QTime afternoon(14, 5, 9);
        QTest::newRow("defaults") << QByteArray() << afternoon
                                  << QByteArray("; modified 3/7/97, um 2:05:09 pm");
        QTest::newRow("german style")
            << QByteArray("sShortDate=dd.MM.yyyy\nsDate=.\nsTime=:\niTime=1\niTLZero=1")
            << afternoon << QByteArray("; modified 07.03.1997, um 14:05:09");
        QTest::newRow("names and upper am")
            << QByteArray("sShortDate=ddd, d. mmm yy\niTLZero=1\ns1159=AM\ns2359=PM")
            << QTime(9, 5, 9) << QByteArray("; modified Fr, 7. M\xE4r 97, um 09:05:09 AM");
        QTest::newRow("half past midnight")
            << QByteArray() << QTime(0, 30, 15) << QByteArray("; modified 3/7/97, um 12:30:15 am");
        QTest::newRow("noon") << QByteArray() << QTime(12, 0, 0)
                              << QByteArray("; modified 3/7/97, um 12:00:00 pm");
        QTest::newRow("last second")
            << QByteArray() << QTime(23, 59, 59) << QByteArray("; modified 3/7/97, um 11:59:59 pm");
        QTest::newRow("24 hours") << QByteArray("iTime=1") << QTime(9, 5, 9)
                                  << QByteArray("; modified 3/7/97, um 9:05:09");
        QTest::newRow("leading zero") << QByteArray("iTLZero=1") << QTime(9, 5, 9)
                                      << QByteArray("; modified 3/7/97, um 09:05:09 am");
        QTest::newRow("date separator")
            << QByteArray("sDate=-") << afternoon << QByteArray("; modified 3-7-97, um 2:05:09 pm");
        // An empty sDate falls back to the slash, whereas an empty sShortDate in the next row
        // stays empty and leaves the comma right after the blank.
        QTest::newRow("empty separator")
            << QByteArray("sDate=") << afternoon << QByteArray("; modified 3/7/97, um 2:05:09 pm");
        QTest::newRow("empty short date")
            << QByteArray("sShortDate=") << afternoon << QByteArray("; modified , um 2:05:09 pm");
        QTest::newRow("short month") << QByteArray("sShortDate=dd-mmm-yyyy") << afternoon
                                     << QByteArray("; modified 07-M\xE4r-1997, um 2:05:09 pm");
        QTest::newRow("slash is the separator")
            << QByteArray("sShortDate=dd/mm/yy\nsDate=.") << afternoon
            << QByteArray("; modified 07.03.97, um 2:05:09 pm");
        // The pattern is cut, not the result: the first 15 of its 18 characters are "dddd, d. mmmm
        // y", and the single y left over gives 97 instead of 1997.
        QTest::newRow("cut to 15")
            << QByteArray("sShortDate=dddd, d. mmmm yyyy") << afternoon
            << QByteArray("; modified Freitag, 7. M\xE4rz 97, um 2:05:09 pm");
        QTest::newRow("six d is the long date")
            << QByteArray("sShortDate=dddddd\nsLongDate=dddd, d. mmmm yyyy") << afternoon
            << QByteArray("; modified Freitag, 7. M\xE4rz 1997, um 2:05:09 pm");
        QTest::newRow("m after y is the month")
            << QByteArray("sShortDate=yyyy-mm-dd") << afternoon
            << QByteArray("; modified 1997-03-07, um 2:05:09 pm");
        QTest::newRow("short and long year") << QByteArray("sShortDate=y/yyy") << afternoon
                                             << QByteArray("; modified 97/1997, um 2:05:09 pm");
        // The date is expanded with a time of 0:00, so time letters in it ignore the clock's
        // 14:05:09; the rows for t and am/pm below show the same midnight.
        QTest::newRow("time letters show midnight")
            << QByteArray("sShortDate=d.M. hh:nn") << afternoon
            << QByteArray("; modified 7.3. 00:00, um 2:05:09 pm");
        QTest::newRow("t in the date") << QByteArray("sShortDate=d.m. t") << afternoon
                                       << QByteArray("; modified 7.3. 12:00 am, um 2:05:09 pm");
        QTest::newRow("quoted") << QByteArray("sShortDate='Tag' d") << afternoon
                                << QByteArray("; modified Tag 7, um 2:05:09 pm");
        QTest::newRow("unclosed quote") << QByteArray("sShortDate=d 'Tag") << afternoon
                                        << QByteArray("; modified 7 Tag, um 2:05:09 pm");
        QTest::newRow("am/pm of the date") << QByteArray("sShortDate=d am/pm") << afternoon
                                           << QByteArray("; modified 7 am, um 2:05:09 pm");
        // The h of the long date yields 0 but does not count as the letter before the outer m,
        // which would otherwise give the minute 0 instead of the month 3.
        QTest::newRow("nested pattern leaves the outer letter")
            << QByteArray("sShortDate=dddddd m\nsLongDate=h") << afternoon
            << QByteArray("; modified 0 3, um 2:05:09 pm");
        QTest::newRow("pm text cut to 7")
            << QByteArray("s1159=vorm.\ns2359=nachmittags") << afternoon
            << QByteArray("; modified 3/7/97, um 2:05:09 nachmit");
    }
    void stamp()
    {
        QFETCH(QByteArray, profile);
        QFETCH(QTime, time);
        QFETCH(QByteArray, stamp);
        QCOMPARE(MakeModificationStamp(settingsFrom(profile), FixedClock(kFriday, time)), stamp);
    }

    // The fraction is cut, not rounded: 23:59:59.999 rounded up would become 0:00:00 of the next
    // day.
    void systemClockDropsTheFraction_data()
    {
        QTest::addColumn<QTime>("reading");
        QTest::addColumn<QTime>("time");
        QTest::newRow("99 hundredths") << QTime(14, 5, 9, 990) << QTime(14, 5, 9);
        QTest::newRow("last millisecond of the day") << QTime(23, 59, 59, 999) << QTime(23, 59, 59);
        QTest::newRow("half a second") << QTime(0, 0, 0, 500) << QTime(0, 0, 0);
        QTest::newRow("whole second") << QTime(12, 0, 0) << QTime(12, 0, 0);
    }
    void systemClockDropsTheFraction()
    {
        QFETCH(QTime, reading);
        QFETCH(QTime, time);
        QCOMPARE(SystemClock::wholeSeconds(reading), time);
    }

    void systemClockReadsNowInWholeSeconds()
    {
        const SystemClock clock;
        const QTime before = QTime::currentTime();
        const QTime now = clock.timeOfDay();
        const QTime after = QTime::currentTime();
        // A reading after midnight is smaller than one before it, and the comparison below would
        // then fail without cause.
        if (after < before)
            QSKIP("midnight passed during the reading");
        QCOMPARE(now.msec(), 0);
        // The lower bound is cut to seconds as well: with before at 10:00:00.400, a correct
        // reading is 10:00:00.000, which is less than before itself.
        QVERIFY2(now >= SystemClock::wholeSeconds(before) && now <= after,
                 qPrintable(now.toString("HH:mm:ss.zzz")));
    }

    // The rows expand at 14:05:09, so a 14 in the result shows the 24-hour clock and a 2 the
    // 12-hour clock.
    void expand_data()
    {
        QTest::addColumn<QByteArray>("pattern");
        QTest::addColumn<QByteArray>("result");
        QTest::newRow("letters either case") << QByteArray("D.m.YY") << QByteArray("7.3.97");
        QTest::newRow("mixed case is two groups") << QByteArray("dD") << QByteArray("77");
        QTest::newRow("m after h is minutes") << QByteArray("h m") << QByteArray("14 5");
        QTest::newRow("any letter between ends it") << QByteArray("h x m") << QByteArray("14 x 3");
        // An h looks ahead for an am/pm marker to choose the 12-hour clock; the marker prints its
        // own letters, here the pM of the pattern.
        QTest::newRow("am/pm keeps the pattern's case")
            << QByteArray("h Am/pM") << QByteArray("2 pM");
        QTest::newRow("a/p") << QByteArray("h:nn a/p") << QByteArray("2:05 p");
        // An a that starts no marker still switches h to 12 hours, though it is printed as plain
        // text.
        QTest::newRow("lone a is text") << QByteArray("h ab") << QByteArray("2 ab");
        // The look-ahead of the first h stops at the second, so just the second finds ampm: 14,
        // then 2.
        QTest::newRow("h ends the scan") << QByteArray("h h ampm") << QByteArray("14 2 pm");
        QTest::newRow("quoted a does not count") << QByteArray("h 'a'") << QByteArray("14 a");
        // The look-ahead takes the ' as the end of the quote opened by ", finds the a of ampm and
        // picks 12 hours. The output wants the same quote again, so everything after the " is
        // printed as text.
        QTest::newRow("either quote toggles the scan")
            << QByteArray("h \"x' ampm") << QByteArray("2 x' ampm");
        QTest::newRow("quote in other quotes") << QByteArray("\"'\"d") << QByteArray("'7");
        QTest::newRow("empty quotes") << QByteArray("''d") << QByteArray("7");
        QTest::newRow("long weekday and month")
            << QByteArray("dddd mmmm") << QByteArray("Freitag M\xE4rz");
        QTest::newRow("c with a time") << QByteArray("c") << QByteArray("3/7/97 2:05:09 pm");
        QTest::newRow("tt is the long time") << QByteArray("tt") << QByteArray("2:05:09 pm");
        // The t comes between h and m, so m is the month again; the pm that t prints does not turn
        // the h before it to 12 hours.
        QTest::newRow("t is the letter before m")
            << QByteArray("h t m") << QByteArray("14 2:05 pm 3");
        QTest::newRow("other bytes pass") << QByteArray("\xE4 1-9 ?") << QByteArray("\xE4 1-9 ?");
    }
    void expand()
    {
        QFETCH(QByteArray, pattern);
        QFETCH(QByteArray, result);
        QCOMPARE(ExpandPattern(pattern, at(14, 5, 9), TIntlSettings()), result);
    }

    // A date format that leads back to itself contributes nothing at that point; the text before
    // it stays and the rest of the stamp follows.
    void selfReferenceStopsAndTheStampGoesOn_data()
    {
        QTest::addColumn<QByteArray>("profile");
        QTest::addColumn<QByteArray>("date");
        QTest::newRow("c") << QByteArray("sShortDate=c") << QByteArray();
        QTest::newRow("five d") << QByteArray("sShortDate=d ddddd") << QByteArray("7 ");
        QTest::newRow("through the long date")
            << QByteArray("sShortDate=dddddd\nsLongDate=d ddddd") << QByteArray("7 ");
        QTest::newRow("long date refers to itself")
            << QByteArray("sShortDate=dddddd\nsLongDate=y dddddd") << QByteArray("97 ");
    }
    void selfReferenceStopsAndTheStampGoesOn()
    {
        QFETCH(QByteArray, profile);
        QFETCH(QByteArray, date);
        QCOMPARE(MakeModificationStamp(settingsFrom(profile), FixedClock(kFriday, QTime(14, 5, 9))),
                 "; modified " + date + ", um 2:05:09 pm");
    }

    void resultStopsAt255()
    {
        const TMoment moment = at(14, 5, 9);
        QCOMPARE(ExpandPattern(QByteArray(300, 'x') + "d", moment, TIntlSettings()),
                 QByteArray(255, 'x'));
        // The limit applies to the output: the pattern has 200 bytes, its result would have 320.
        // What remains is 31 groups of 8 bytes and the 7 letters of the next.
        QCOMPARE(ExpandPattern(QByteArray("dddd ").repeated(40), moment, TIntlSettings()),
                 QByteArray("Freitag ").repeated(40).left(255));

        // A date text that alone outgrows the line.
        const QByteArray stamp = MakeModificationStamp(
            settingsFrom("sShortDate=dddddd dddddd\nsLongDate=t t t t t t t t t t t t t t t t"),
            FixedClock(kFriday, QTime(14, 5, 9)));
        // A long date here is 16 times "12:00 am" with 15 blanks, 143 bytes; two of them with a
        // blank make 287, so the stamp is full before its time of day.
        QCOMPARE(stamp.size(), 255);
        QVERIFY(stamp.startsWith("; modified 12:00 am 12:00 am"));
    }
};

QTEST_GUILESS_MAIN(TestPattern)
#include "tst_pattern.moc"
