/*
 * Checks the line handling of ScriptBuffer: counting lines, appending one, the limits on the size
 * of the text, and the line breaks of a loaded file. The buffer works on a store it is given by
 * reference, so the tests put the text into a MemoryTextStore, act through the buffer and read the
 * result back from the store. Failures are expected as exceptions.
 */
#include "script/ScriptBuffer.h"
#include "script/ScriptError.h"
#include "tests/support/LineBreakRows.h"
#include "tests/support/MemoryTextStore.h"

#include <QTest>

class TestScriptBuffer : public QObject
{
    Q_OBJECT

private slots:
    void lineCount_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<qsizetype>("count");
        QTest::newRow("empty") << QByteArray() << qsizetype(0);
        QTest::newRow("one line") << QByteArray("A") << qsizetype(1);
        // CRLF ends a line and does not start one, so the count is the number of breaks, plus one
        // for an unfinished last line.
        QTest::newRow("final break opens no line") << QByteArray("A\r\n") << qsizetype(1);
        QTest::newRow("two lines") << QByteArray("A\r\nB") << qsizetype(2);
        QTest::newRow("only a break") << QByteArray("\r\n") << qsizetype(1);
        QTest::newRow("empty line before the end") << QByteArray("A\r\n\r\n") << qsizetype(2);
        QTest::newRow("lone CR is no break") << QByteArray("A\rB") << qsizetype(1);
    }
    void lineCount()
    {
        QFETCH(QByteArray, text);
        QFETCH(qsizetype, count);
        MemoryTextStore store(text);
        QCOMPARE(ScriptBuffer(store).LineCount(), count);
    }

    void appendLine_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<qsizetype>("index");
        QTest::newRow("empty") << QByteArray() << QByteArray("S\r\n") << qsizetype(0);
        // The new line takes over the ending of the text: without a final break, the break goes in
        // front and none follows. An empty text gets one after the line.
        QTest::newRow("no final break") << QByteArray("A") << QByteArray("A\r\nS") << qsizetype(1);
        QTest::newRow("final break")
            << QByteArray("A\r\n") << QByteArray("A\r\nS\r\n") << qsizetype(1);
        QTest::newRow("empty last line kept")
            << QByteArray("A\r\n\r\n") << QByteArray("A\r\n\r\nS\r\n") << qsizetype(2);
        QTest::newRow("two lines")
            << QByteArray("A\r\nB") << QByteArray("A\r\nB\r\nS") << qsizetype(2);
    }
    void appendLine()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        QFETCH(qsizetype, index);
        MemoryTextStore store(before);
        ScriptBuffer buffer(store);
        // The index returned is that of the new line, counted from 0, and so equals the line count
        // before the append.
        QCOMPARE(buffer.AppendLine("S"), index);
        QCOMPARE(store.text(), after);
        QVERIFY(buffer.IsModified());
    }

    // A save appends its stamp past the typing capacity, so that the largest
    // load stays saveable; only past the append capacity does it fail.
    void appendLineBeyondCapacityInsertsNothing()
    {
        // With no final break the append needs CRLF and S, 3 bytes where 2 are left.
        const QByteArray full(ScriptBuffer::kAppendCapacity - 2, 'x');
        MemoryTextStore store(full);
        ScriptBuffer buffer(store);
        try {
            buffer.AppendLine("S");
            QFAIL("append into a full buffer succeeded");
        } catch (const EOutOfResources &e) {
            QCOMPARE(e.message(), QStringLiteral("Kann Zeile nicht einfügen"));
        }
        QCOMPARE(store.text(), full);
        QVERIFY(!buffer.IsModified());

        // Exactly up to the capacity still fits.
        MemoryTextStore fits(QByteArray(ScriptBuffer::kAppendCapacity - 6, 'x') + "\r\n");
        // The text is 4 bytes short of the capacity; SS and its break take exactly those.
        ScriptBuffer(fits).AppendLine("SS");
        QCOMPARE(fits.byteCount(), ScriptBuffer::kAppendCapacity);

        // The largest load takes more than 250 stamps of the greatest length.
        MemoryTextStore largest(QByteArray("\r\n").repeated(ScriptBuffer::kMaxFileSize));
        // A stamp adds 255 + 2 bytes, so the 251 appends need 64507 bytes on top of the two bytes
        // for each byte of file size.
        const QByteArray longest(255, 's');
        for (int save = 0; save < 251; ++save)
            ScriptBuffer(largest).AppendLine(longest);
        QVERIFY(largest.byteCount() > ScriptBuffer::kCapacity);
    }

    void appendLineTakenPartlyFails()
    {
        MemoryTextStore store("A\r\n");
        // An insertion cut off after 2 bytes must count as a failure, not as a shorter line.
        store.takeAtMost = 2;
        QVERIFY_THROWS_EXCEPTION(EOutOfResources, ScriptBuffer(store).AppendLine("STAMP"));
    }

    void normalize_data() { addLineBreakRows(); }
    void normalize()
    {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, text);
        QCOMPARE(NormalizeLineBreaks(file), text);
    }

    // A buffer made for its text alone reads and writes no file.
    void noFileStoreRefusesFiles()
    {
        MemoryTextStore store("keep");
        ScriptBuffer buffer(store);
        // On Linux /dev/null can be opened and reads as empty, so the error must come from the
        // buffer itself; a load that got through would have emptied the text checked below.
        QVERIFY_THROWS_EXCEPTION(EFOpenError, buffer.ReplaceTextFromFile("/dev/null"));
        QVERIFY_THROWS_EXCEPTION(EFCreateError, buffer.WriteTextToFile("/nonexistent/s.scr"));
        QCOMPARE(store.text(), QByteArray("keep"));
    }
};

QTEST_GUILESS_MAIN(TestScriptBuffer)
#include "tst_scriptbuffer.moc"
