/*
 * Checks how the text of a profile becomes TIntlSettings: defaults, time patterns, line and
 * section syntax, conversion of bytes, and where the profile is found. All tests but the last hand
 * their text straight to fromProfile; the last writes a profile to a temporary directory and reads
 * it through LoadIntlSettings. Where a slot has a partner ending in _data, Qt Test runs it once
 * for each row of that table. The last test changes XDG_CONFIG_HOME for the whole process and
 * doesn't restore it, so a test added after it would see the changed value.
 */
#include "script/IntlSettings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The whole literal, NUL bytes included.
template <qsizetype N> QByteArray bytes(const char (&text)[N])
{
    // N counts the NUL the compiler appends, so N - 1 drops just that one. Without a size,
    // QByteArray would stop at the first NUL and the rows on NUL bytes would test nothing.
    return QByteArray(text, N - 1);
}

} // namespace

class TestIntlSettings : public QObject
{
    Q_OBJECT

private slots:
    void defaults()
    {
        const TIntlSettings s = TIntlSettings::fromProfile({});
        QCOMPARE(s.shortDate, QByteArray("m/d/yy"));
        QCOMPARE(s.longDate, QByteArray("mmmm d, yyyy"));
        QCOMPARE(s.dateSeparator, '/');
        QCOMPARE(s.timeSeparator, ':');
        QCOMPARE(s.amText, QByteArray("am"));
        QCOMPARE(s.pmText, QByteArray("pm"));
        QCOMPARE(s.longTime(), QByteArray("h:mm:ss AMPM"));
        QCOMPARE(s.shortTime(), QByteArray("h:mm AMPM"));
    }

    // The two keys work independently: a non-zero iTLZero doubles the h, a non-zero iTime drops
    // AMPM.
    void timePatterns_data()
    {
        QTest::addColumn<QByteArray>("keys");
        QTest::addColumn<QByteArray>("longTime");
        QTest::addColumn<QByteArray>("shortTime");
        QTest::newRow("missing") << QByteArray() << QByteArray("h:mm:ss AMPM")
                                 << QByteArray("h:mm AMPM");
        QTest::newRow("zero") << QByteArray("iTLZero=1\niTime=0") << QByteArray("hh:mm:ss AMPM")
                              << QByteArray("hh:mm AMPM");
        QTest::newRow("24h") << QByteArray("iTLZero=0\niTime=1") << QByteArray("h:mm:ss")
                             << QByteArray("h:mm");
        QTest::newRow("both, any non-zero")
            << QByteArray("iTLZero=-3\niTime=2") << QByteArray("hh:mm:ss") << QByteArray("hh:mm");
        QTest::newRow("malformed reads as 0")
            << QByteArray("iTLZero=yes\niTime=") << QByteArray("h:mm:ss AMPM")
            << QByteArray("h:mm AMPM");
        // The low 32 bits of this number are all zero, so a reader that cut it to 32 bits would
        // take it for 0.
        QTest::newRow("2 to the 32 is not 0") << QByteArray("iTLZero=4294967296\niTime=4294967296")
                                              << QByteArray("hh:mm:ss") << QByteArray("hh:mm");
        // The first is minus 2 to the 64, whose low 64 bits are zero too; neither number fits 64
        // bits, yet both count as non-zero.
        QTest::newRow("beyond any integer, either sign")
            << QByteArray("iTLZero=-18446744073709551616\niTime=99999999999999999999999999")
            << QByteArray("hh:mm:ss") << QByteArray("hh:mm");
        // The deciding digit comes last, so reading can't stop after a fixed number of digits. The
        // 1x shows that text after the digits is ignored.
        QTest::newRow("a 1 after many zeros")
            << QByteArray("iTLZero=00000000000000000000001\niTime=1x") << QByteArray("hh:mm:ss")
            << QByteArray("hh:mm");
        QTest::newRow("many zeros are 0")
            << QByteArray("iTLZero=000000000000000000000000\niTime=-0")
            << QByteArray("h:mm:ss AMPM") << QByteArray("h:mm AMPM");
    }
    void timePatterns()
    {
        QFETCH(QByteArray, keys);
        QFETCH(QByteArray, longTime);
        QFETCH(QByteArray, shortTime);
        const TIntlSettings s = TIntlSettings::fromProfile("[intl]\n" + keys);
        QCOMPARE(s.longTime(), longTime);
        QCOMPARE(s.shortTime(), shortTime);
    }

    // Section and key names match in either case and with blanks around them, the first of two
    // equal keys wins, and keys outside [intl] don't count. Quotes in a value are kept.
    void profileSyntax()
    {
        const TIntlSettings s = TIntlSettings::fromProfile("; a comment\r\n"
                                                           "[other]\r\n"
                                                           "sShortDate=wrong\r\n"
                                                           "  [ INTL ]  \r\n"
                                                           "; sDate=#\r\n"
                                                           "  SSHORTDATE  =  ddd, d. mmm yy  \r\n"
                                                           "sShortDate=second one loses\r\n"
                                                           "sLongDate='Tag' d \"x\"\r\n"
                                                           "s1159=\r\n"
                                                           "sTime=.:\r\n"
                                                           "not a key line\r\n"
                                                           "[later]\r\n"
                                                           "s2359=wrong\r\n");
        QCOMPARE(s.shortDate, QByteArray("ddd, d. mmm yy"));
        QCOMPARE(s.longDate, QByteArray("'Tag' d \"x\""));
        QCOMPARE(s.amText, QByteArray()); // present but empty stays empty
        QCOMPARE(s.pmText, QByteArray("pm"));
        // Of the value ".:" only the first byte is used.
        QCOMPARE(s.timeSeparator, '.');
        QCOMPARE(s.dateSeparator, '/');
    }

    void everyLineEndEndsALine_data()
    {
        QTest::addColumn<QByteArray>("end");
        QTest::newRow("LF") << QByteArray("\n");
        QTest::newRow("CR LF") << QByteArray("\r\n");
        QTest::newRow("CR alone") << QByteArray("\r");
        QTest::newRow("LF CR") << QByteArray("\n\r");
    }
    void everyLineEndEndsALine()
    {
        QFETCH(QByteArray, end);
        // The empty entry shows that a blank line doesn't end the section. If the [later] header
        // were missed, s1159=x would turn up in amText.
        const QByteArrayList profile{"[other]", "sDate=#", "[intl]",  "sDate=-", "",
                                     "sTime=.", "iTime=1", "[later]", "s1159=x", "s2359=late"};
        const TIntlSettings s = TIntlSettings::fromProfile(profile.join(end) + end);
        QCOMPARE(s.dateSeparator, '-');
        QCOMPARE(s.timeSeparator, '.');
        QCOMPARE(s.longTime(), QByteArray("h:mm:ss"));
        QCOMPARE(s.amText, QByteArray("am"));
        QCOMPARE(s.pmText, QByteArray("pm"));
    }

    void valueEndsAtNul_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("shortDate");
        QTest::addColumn<char>("dateSeparator");
        QTest::newRow("in a text") << bytes("sShortDate=d.m\0.yy") << QByteArray("d.m") << '/';
        // The blank stands before the NUL, not at the end of the line, so blanks must be trimmed
        // after the cut.
        QTest::newRow("blanks before it")
            << bytes("sShortDate=d.m \0yy") << QByteArray("d.m") << '/';
        // Cut at the NUL, the value is empty, and an empty separator falls back to the default,
        // unlike an empty s1159, which stays empty.
        QTest::newRow("first byte of a separator")
            << bytes("sDate=\0-") << QByteArray("m/d/yy") << '/';
        QTest::newRow("after a separator") << bytes("sDate=-\0") << QByteArray("m/d/yy") << '-';
    }
    void valueEndsAtNul()
    {
        QFETCH(QByteArray, line);
        QFETCH(QByteArray, shortDate);
        QFETCH(char, dateSeparator);
        // The sTime line after the tested one proves that a NUL ends its own value, not the rest
        // of the profile.
        const TIntlSettings s = TIntlSettings::fromProfile("[intl]\r\n" + line + "\r\nsTime=.");
        QCOMPARE(s.shortDate, shortDate);
        QCOMPARE(s.dateSeparator, dateSeparator);
        QCOMPARE(s.timeSeparator, '.');
    }

    void characterSet_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("UTF-8 to the 8-bit set")
            << QByteArray("vorm.\xC3\xA4\xE2\x82\xAC") << QByteArray("vorm.\xE4\x80");
        // One question mark for each character, not for each byte: the three-byte and the
        // four-byte sequence give two in all.
        QTest::newRow("not in the set")
            << QByteArray("\xE6\x97\xA5\xF0\x9F\x98\x80x") << QByteArray("??x");
        // E4 followed by a plain letter is not valid UTF-8, so the bytes are kept. The literal is
        // split because the c would otherwise be read as a further hex digit of the escape.
        QTest::newRow("old 8-bit bytes as they stand") << QByteArray("n\xE4"
                                                                     "chst")
                                                       << QByteArray("n\xE4"
                                                                     "chst");
        // Eight characters in 16 bytes come out as seven, so the limit of 7 applies after
        // conversion; counted in bytes, it would cut through the fourth character.
        QTest::newRow("limit counts characters") << QByteArray("\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4"
                                                               "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4")
                                                 << QByteArray(7, '\xE4');
    }
    void characterSet()
    {
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, stored);
        // The profile starts with a UTF-8 byte order mark, which must not hide the [intl] header,
        // and its last line has no line end.
        QCOMPARE(TIntlSettings::fromProfile("\xEF\xBB\xBF[intl]\ns1159=" + value).amText, stored);
    }

    void loadReadsTheUsersProfileOnce()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        // Set before the first path is asked for, so the test never writes to or removes the real
        // profile of whoever runs it.
        qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
        QCOMPARE(IntlProfilePath(), home.path() + "/dorvale/profile.ini");
        QVERIFY(QDir(home.path()).mkpath("dorvale"));
        QFile file(IntlProfilePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[intl]\nsDate=-\n");
        file.close();

        const TIntlSettings loaded = LoadIntlSettings();
        QCOMPARE(loaded.dateSeparator, '-');
        // Later changes take effect at the next start only.
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Opening with WriteOnly emptied the file. Otherwise the old sDate would still stand first
        // and win.
        file.write("[intl]\nsDate=.\n");
        file.close();
        QCOMPARE(loaded.dateSeparator, '-');
        QCOMPARE(LoadIntlSettings(home.path() + "/dorvale/profile.ini").dateSeparator, '.');

        QVERIFY(QFile::remove(IntlProfilePath()));
        // A missing file is no error: the defaults apply, and nothing is remembered from the
        // earlier load.
        QCOMPARE(LoadIntlSettings().dateSeparator, '/');

        // A relative directory is ignored in favour of .config in the home directory. Only the
        // path is compared here; no file is opened.
        qputenv("XDG_CONFIG_HOME", "relative/ignored");
        QCOMPARE(IntlProfilePath(), QDir::homePath() + "/.config/dorvale/profile.ini");
    }
};

QTEST_GUILESS_MAIN(TestIntlSettings)
#include "tst_intlsettings.moc"
