/*
 * Fills the current Qt Test data table with pairs of raw file bytes and the script text expected
 * from them, so it has to be called from a test's data function.
 */
#pragma once

#include <QByteArray>
#include <QTest>

// Line breaks as files have them and as the script text has them after a
// load: the rows of the normalization, in memory and through a real file.
inline void addLineBreakRows()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("LF") << QByteArray("A\nB") << QByteArray("A\r\nB");
    QTest::newRow("CR") << QByteArray("A\rB") << QByteArray("A\r\nB");
    QTest::newRow("CR LF kept") << QByteArray("A\r\nB") << QByteArray("A\r\nB");
    // Breaks pair from the left: the first CR stands alone and becomes CR LF, the second already
    // has its LF, so two breaks result.
    QTest::newRow("CR CR LF") << QByteArray("A\r\r\nB") << QByteArray("A\r\n\r\nB");
    QTest::newRow("LF CR") << QByteArray("A\n\rB") << QByteArray("A\r\n\r\nB");
    QTest::newRow("final lone CR") << QByteArray("A\r") << QByteArray("A\r\n");
    QTest::newRow("final lone LF") << QByteArray("A\n") << QByteArray("A\r\n");
    // An EC byte directly before an LF goes together with it, which joins the two lines.
    QTest::newRow("EC LF dropped") << QByteArray("A\xEC\nB") << QByteArray("AB");
    // The literal is split because B is a hex digit and would otherwise be read as part of the
    // escape.
    QTest::newRow("EC alone kept") << QByteArray("A\xEC"
                                                 "B")
                                   << QByteArray("A\xEC"
                                                 "B");
    QTest::newRow("EC EC LF") << QByteArray("A\xEC\xEC\nB")
                              << QByteArray("A\xEC"
                                            "B");
    // Here a CR follows the EC, not an LF, so nothing is dropped.
    QTest::newRow("EC CR LF") << QByteArray("A\xEC\r\nB") << QByteArray("A\xEC\r\nB");
    // The explicit length keeps the bytes after the NUL in the input; without it the array would
    // end at "A".
    QTest::newRow("NUL ends the text") << QByteArray("A\0B", 3) << QByteArray("A");
    QTest::newRow("NUL first") << QByteArray("\0AB", 3) << QByteArray();
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("high and control bytes")
        << QByteArray("\x80\xFF\t\x1A\x7F") << QByteArray("\x80\xFF\t\x1A\x7F");
}
