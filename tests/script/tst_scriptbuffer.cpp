#include "script/ScriptBuffer.h"
#include "script/ScriptError.h"
#include "tests/support/MemoryTextStore.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// Every byte a script may hold, each once, with CR LF as the only line break.
QByteArray everyByte()
{
    QByteArray bytes;
    for (int b = 1; b < 256; ++b) {
        if (b != '\r' && b != '\n')
            bytes.append(char(b));
    }
    return bytes + "\r\n\xEC" + "\x1A\t";
}

} // namespace

class TestScriptBuffer : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    void lineCount_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<qsizetype>("count");
        QTest::newRow("empty") << QByteArray() << qsizetype(0);
        QTest::newRow("one line") << QByteArray("A") << qsizetype(1);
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
        QCOMPARE(buffer.AppendLine("S"), index);
        QCOMPARE(store.text(), after);
        QVERIFY(buffer.IsModified());
    }

    // A save appends its stamp past the typing capacity, so that the largest
    // load stays saveable; only past the append capacity does it fail.
    void appendLineBeyondCapacityInsertsNothing()
    {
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
        ScriptBuffer(fits).AppendLine("SS");
        QCOMPARE(fits.byteCount(), ScriptBuffer::kAppendCapacity);

        // The largest load takes more than 250 stamps of the greatest length.
        MemoryTextStore largest(QByteArray("\r\n").repeated(ScriptBuffer::kMaxFileSize));
        const QByteArray longest(255, 's');
        for (int save = 0; save < 251; ++save)
            ScriptBuffer(largest).AppendLine(longest);
        QVERIFY(largest.byteCount() > ScriptBuffer::kCapacity);
    }

    void appendLineTakenPartlyFails()
    {
        MemoryTextStore store("A\r\n");
        store.takeAtMost = 2;
        QVERIFY_THROWS_EXCEPTION(EOutOfResources, ScriptBuffer(store).AppendLine("STAMP"));
    }

    void normalize_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("LF") << QByteArray("A\nB") << QByteArray("A\r\nB");
        QTest::newRow("CR") << QByteArray("A\rB") << QByteArray("A\r\nB");
        QTest::newRow("CR LF kept") << QByteArray("A\r\nB") << QByteArray("A\r\nB");
        QTest::newRow("CR CR LF") << QByteArray("A\r\r\nB") << QByteArray("A\r\n\r\nB");
        QTest::newRow("LF CR") << QByteArray("A\n\rB") << QByteArray("A\r\n\r\nB");
        QTest::newRow("final lone CR") << QByteArray("A\r") << QByteArray("A\r\n");
        QTest::newRow("final lone LF") << QByteArray("A\n") << QByteArray("A\r\n");
        QTest::newRow("EC LF dropped") << QByteArray("A\xEC\nB") << QByteArray("AB");
        QTest::newRow("EC alone kept") << QByteArray("A\xEC"
                                                     "B")
                                       << QByteArray("A\xEC"
                                                     "B");
        QTest::newRow("EC EC LF") << QByteArray("A\xEC\xEC\nB")
                                  << QByteArray("A\xEC"
                                                "B");
        QTest::newRow("EC CR LF") << QByteArray("A\xEC\r\nB") << QByteArray("A\xEC\r\nB");
        QTest::newRow("NUL ends the text") << QByteArray("A\0B", 3) << QByteArray("A");
        QTest::newRow("NUL first") << QByteArray("\0AB", 3) << QByteArray();
        QTest::newRow("empty") << QByteArray() << QByteArray();
        QTest::newRow("high and control bytes")
            << QByteArray("\x80\xFF\t\x1A\x7F") << QByteArray("\x80\xFF\t\x1A\x7F");
    }
    void normalize()
    {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, text);
        QCOMPARE(NormalizeLineBreaks(file), text);

        // And through a real load from disk.
        const QString path = m_dir->filePath("n.scr");
        writeFile(path, file);
        MemoryTextStore store("previous");
        store.setModified(true);
        ScriptBuffer(store).ReplaceTextFromFile(path);
        QCOMPARE(store.text(), text);
        QVERIFY(!store.isModified());
    }

    void everyByteSurvivesLoadAndWrite()
    {
        const QString path = m_dir->filePath("bytes.scr");
        writeFile(path, everyByte());
        MemoryTextStore store;
        ScriptBuffer buffer(store);
        buffer.ReplaceTextFromFile(path);
        QCOMPARE(store.text(), everyByte());
        const QString copy = m_dir->filePath("copy.scr");
        buffer.WriteTextToFile(copy);
        QCOMPARE(readFile(copy), everyByte());
    }

    void loadOfEqualTextTouchesNothing()
    {
        const QString path = m_dir->filePath("same.scr");
        writeFile(path, "A\nB");
        MemoryTextStore store("A\r\nB");
        store.setModified(true);
        ScriptBuffer(store).ReplaceTextFromFile(path);
        QCOMPARE(store.setTextCalls, 0);
        QVERIFY(store.isModified());

        writeFile(path, "");
        MemoryTextStore empty;
        ScriptBuffer(empty).ReplaceTextFromFile(path);
        QCOMPARE(empty.setTextCalls, 0);
        QCOMPARE(ScriptBuffer(empty).LineCount(), 0);
    }

    void sizeLimit()
    {
        const QString path = m_dir->filePath("big.scr");
        writeFile(path, QByteArray(ScriptBuffer::kMaxFileSize, '\n'));
        MemoryTextStore store("keep");
        ScriptBuffer buffer(store);
        buffer.ReplaceTextFromFile(path);
        QCOMPARE(store.byteCount(), 2 * ScriptBuffer::kMaxFileSize);
        QCOMPARE(buffer.LineCount(), ScriptBuffer::kMaxFileSize);

        writeFile(path, QByteArray(ScriptBuffer::kMaxFileSize + 1, 'x'));
        MemoryTextStore kept("keep");
        try {
            ScriptBuffer(kept).ReplaceTextFromFile(path);
            QFAIL("an oversized file loaded");
        } catch (const EOutOfResources &e) {
            QCOMPARE(e.message(), QStringLiteral("Text ist größer als 32 KB"));
        }
        QCOMPARE(kept.text(), QByteArray("keep"));
    }

    void loadFailures_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("missing file") << QStringLiteral("missing.scr");
        QTest::newRow("folder") << QStringLiteral("folder");
        QTest::newRow("fifo does not hang") << QStringLiteral("fifo");
        QTest::newRow("missing folder") << QStringLiteral("nowhere/x.scr");
        QTest::newRow("empty path") << QString();
    }
    void loadFailures()
    {
        QFETCH(QString, name);
        QVERIFY(QDir(m_dir->path()).mkpath("folder"));
        QCOMPARE(::mkfifo(QFile::encodeName(m_dir->filePath("fifo")).constData(), 0600), 0);
        const QString path = name.isEmpty() ? QString() : m_dir->filePath(name);

        MemoryTextStore store("keep\r\n");
        store.setModified(true);
        try {
            ScriptBuffer(store).ReplaceTextFromFile(path);
            QFAIL("the load succeeded");
        } catch (const EFOpenError &e) {
            QCOMPARE(e.message(), QStringLiteral("Kann Datei %1 nicht öffnen").arg(path));
        }
        QCOMPARE(store.text(), QByteArray("keep\r\n"));
        QVERIFY(store.isModified());
    }

    void writeGivesExactlyTheTextsBytes_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("initial line") << QByteArray("; Created using DV-Script Editor 1.0\r\n");
        QTest::newRow("no final break") << QByteArray("A\r\nB");
        QTest::newRow("empty") << QByteArray();
    }
    void writeGivesExactlyTheTextsBytes()
    {
        QFETCH(QByteArray, text);
        const QString path = m_dir->filePath("w.scr");
        writeFile(path, QByteArray(5000, 'o')); // a longer old file leaves nothing behind
        MemoryTextStore store(text);
        store.setModified(true);
        ScriptBuffer(store).WriteTextToFile(path);
        QCOMPARE(readFile(path), text);
        QVERIFY(store.isModified());
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{"w.scr"});
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

QTEST_GUILESS_MAIN(TestScriptBuffer)
#include "tst_scriptbuffer.moc"
