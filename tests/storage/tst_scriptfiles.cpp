/*
 * Loads and saves script text through a ScriptBuffer that sits between an in-memory text store and
 * a disk file store. Loading turns line breaks into CR LF, clears the modified flag when the text
 * changes, and leaves the store alone when the text is equal or the load fails. Writing puts the
 * store's bytes on disk unchanged. Each test works in a fresh temporary folder and checks the
 * store, the file or both.
 */
#include "script/ScriptBuffer.h"
#include "script/ScriptError.h"
#include "storage/DiskFileStore.h"
#include "tests/support/LineBreakRows.h"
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
    // The loop gives 253 bytes, 1 to 255 without CR and LF. The tail adds the single CR LF and
    // three more bytes, 258 in all. Zero is left out.
    QByteArray bytes;
    for (int b = 1; b < 256; ++b) {
        if (b != '\r' && b != '\n')
            bytes.append(char(b));
    }
    return bytes + "\r\n\xEC" + "\x1A\t";
}

} // namespace

// The script buffer's load and save on real files.
class TestScriptFiles : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // Runs before every row, so no row sees files of the one before; the replaced object
        // deletes its folder.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    void loadNormalizes_data() { addLineBreakRows(); }
    void loadNormalizes()
    {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, text);
        const QString path = m_dir->filePath("n.scr");
        QVERIFY(writeTestFile(path, file));
        // Starting with other text and a set flag makes both effects of the load visible. The
        // buffer is a temporary: the result is read from the store after it is gone.
        MemoryTextStore store("previous");
        store.setModified(true);
        ScriptBuffer(store, m_files).ReplaceTextFromFile(path);
        QCOMPARE(store.text(), text);
        QVERIFY(!store.isModified());
    }

    void everyByteSurvivesLoadAndWrite()
    {
        const QString path = m_dir->filePath("bytes.scr");
        QVERIFY(writeTestFile(path, everyByte()));
        MemoryTextStore store;
        ScriptBuffer buffer(store, m_files);
        buffer.ReplaceTextFromFile(path);
        // Checked before writing, so that a loss on loading cannot be hidden by the write that
        // follows.
        QCOMPARE(store.text(), everyByte());
        const QString copy = m_dir->filePath("copy.scr");
        buffer.WriteTextToFile(copy);
        QCOMPARE(readFile(copy), everyByte());
    }

    void loadOfEqualTextTouchesNothing()
    {
        const QString path = m_dir->filePath("same.scr");
        QVERIFY(writeTestFile(path, "A\nB"));
        // The file's A LF B becomes A CR LF B, which is what the store already holds. The
        // comparison is therefore with the normalized text, and the modified flag stays set
        // because nothing was replaced.
        MemoryTextStore store("A\r\nB");
        store.setModified(true);
        ScriptBuffer(store, m_files).ReplaceTextFromFile(path);
        QCOMPARE(store.setTextCalls, 0);
        QVERIFY(store.isModified());

        QVERIFY(writeTestFile(path, ""));
        MemoryTextStore empty;
        ScriptBuffer(empty, m_files).ReplaceTextFromFile(path);
        QCOMPARE(empty.setTextCalls, 0);
        QCOMPARE(ScriptBuffer(empty, m_files).LineCount(), 0);
    }

    void sizeLimit()
    {
        const QString path = m_dir->filePath("big.scr");
        // The limit counts the bytes of the file, not of the normalized text: every lone LF grows
        // to CR LF, so a file of exactly the limit fills the store with twice as many bytes. The
        // break at the end opens no further line in the count.
        QVERIFY(writeTestFile(path, QByteArray(ScriptBuffer::kMaxFileSize, '\n')));
        MemoryTextStore store("keep");
        ScriptBuffer buffer(store, m_files);
        buffer.ReplaceTextFromFile(path);
        QCOMPARE(store.byteCount(), 2 * ScriptBuffer::kMaxFileSize);
        QCOMPARE(buffer.LineCount(), ScriptBuffer::kMaxFileSize);

        // One byte more is refused, and the old text has to survive the exception.
        QVERIFY(writeTestFile(path, QByteArray(ScriptBuffer::kMaxFileSize + 1, 'x')));
        MemoryTextStore kept("keep");
        try {
            ScriptBuffer(kept, m_files).ReplaceTextFromFile(path);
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
        // Opening a FIFO for reading normally waits for a writer, and here there is none.
        QTest::newRow("fifo does not hang") << QStringLiteral("fifo");
        QTest::newRow("missing folder") << QStringLiteral("nowhere/x.scr");
        QTest::newRow("empty path") << QString();
    }
    void loadFailures()
    {
        QFETCH(QString, name);
        QVERIFY(QDir(m_dir->path()).mkpath("folder"));
        QCOMPARE(::mkfifo(QFile::encodeName(m_dir->filePath("fifo")).constData(), 0600), 0);
        // filePath with an empty name would give the temporary folder itself, so the empty path is
        // passed on as it is.
        const QString path = name.isEmpty() ? QString() : m_dir->filePath(name);

        MemoryTextStore store("keep\r\n");
        store.setModified(true);
        try {
            ScriptBuffer(store, m_files).ReplaceTextFromFile(path);
            QFAIL("the load succeeded");
        } catch (const EFOpenError &e) {
            // The message carries the path exactly as the caller gave it, also when it is empty.
            QCOMPARE(e.message(), QStringLiteral("Kann Datei %1 nicht öffnen").arg(path));
        }
        QCOMPARE(store.text(), QByteArray("keep\r\n"));
        QVERIFY(store.isModified());
    }

    void writeGivesExactlyTheTextsBytes_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("initial line") << QByteArray("; Created using DV-Script Editor 1.0\r\n");
        // No break may be added at the end of the file.
        QTest::newRow("no final break") << QByteArray("A\r\nB");
        QTest::newRow("empty") << QByteArray();
    }
    void writeGivesExactlyTheTextsBytes()
    {
        QFETCH(QByteArray, text);
        const QString path = m_dir->filePath("w.scr");
        // A longer old file leaves nothing behind.
        QVERIFY(writeTestFile(path, QByteArray(5000, 'o')));
        MemoryTextStore store(text);
        store.setModified(true);
        ScriptBuffer(store, m_files).WriteTextToFile(path);
        QCOMPARE(readFile(path), text);
        // Writing leaves the modified flag alone, unlike a load that replaces the text.
        QVERIFY(store.isModified());
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{"w.scr"});
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    DiskFileStore m_files;
};

QTEST_GUILESS_MAIN(TestScriptFiles)
#include "tst_scriptfiles.moc"
