// The window's file store in this process under the shim: what it knows of the
// file after a save that failed late, and files that come in short reads.
#include "tests/storage/SaveScene.h"
#include <QTemporaryDir>

class TestFileStoreFaults : public QObject
{
    Q_OBJECT

private slots:
    // A save that fails after its new bytes are in place leaves them known as
    // this editor's: the next save asks no question about another writer.
    void failureAfterTheNewBytesKeepsThemKnown()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString path = root.filePath("s.scr");
        QVERIFY(writeTestFile(path, kOld));
        DiskFileStore files;
        QCOMPARE(files.readWholeFile(path, 1 << 20), kOld);
        ArmSaveFault(encoded(root.path()).constData(), {FaultFolderSync, 0, EIO, 1});
        QString message;
        try {
            files.saveWholeFile(path, kNew);
        } catch (const EWriteError &e) {
            message = e.message();
        }
        ArmSaveFault("", {});
        QCOMPARE(message, ErrorText::savedNotOnDisk(path));
        QCOMPARE(readFile(path), kNew);
        QVERIFY(!files.changedOnDisk(path));
        QVERIFY(writeTestFile(path, "D another writer\r\n"));
        QVERIFY(files.changedOnDisk(path));
    }

    // A file system may hand a file over in pieces (FUSE, a network share): the
    // load and the check before a save still see all of it.
    void shortReadsStillReadWhole_data()
    {
        QTest::addColumn<bool>("load"); // else the check before a save
        QTest::newRow("the load") << true;
        QTest::newRow("the check before a save") << false;
    }
    void shortReadsStillReadWhole()
    {
        QFETCH(bool, load);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString path = root.filePath("s.scr");
        QVERIFY(writeTestFile(path, kOld));
        DiskFileStore files;
        if (!load)
            QCOMPARE(files.readWholeFile(path, 1 << 20), kOld);
        ArmSaveFault(encoded(root.path()).constData(), {ShortReads, 1000, 0, 1});
        const auto disarmed = qScopeGuard([] { ArmSaveFault("", {}); });
        if (load) {
            QByteArray bytes;
            QString failure;
            try {
                bytes = files.readWholeFile(path, 1 << 20);
            } catch (const EScriptError &e) {
                failure = e.message();
            }
            QCOMPARE(failure, QString());
            QCOMPARE(bytes, kOld);
        } else {
            QCOMPARE(files.beforeSave(path), BeforeSave::Same);
        }
    }
};

QTEST_GUILESS_MAIN(TestFileStoreFaults)
#include "tst_filestorefaults.moc"
