// A file of two names, rewritten in place behind a copy of its old bytes: a sparse
// one of 2 GiB costs what it holds, and copies an earlier killed save left beside
// it go where they hold the replaced text.
#include "tests/storage/SaveScene.h"
#include <QTemporaryDir>

namespace {

// Rewritten in place: a second name sees every change.
const Situation kLinked{"second hard link", Way::InPlace, true, false, false, secondHardLink};

} // namespace

class TestSaveInPlace : public QObject
{
    Q_OBJECT

private slots:
    // A hard-linked file of 2 GiB that holds little is rewritten in place at
    // the cost of what it holds: only its data is copied, its holes stay holes.
    void sparseHugeFile_data()
    {
        QTest::addColumn<bool>("saved");  // else a write fails one byte short
        QTest::addColumn<bool>("middle"); // data in the middle too, else a hole to the end
        QTest::newRow("no fault") << true << true;
        QTest::newRow("write fails one byte short") << false << true;
        QTest::newRow("write fails one byte short, a hole to the end") << false << false;
    }
    void sparseHugeFile()
    {
        QFETCH(bool, saved);
        QFETCH(bool, middle);
        const SaveFaultPlan plan = saved ? SaveFaultPlan{FaultNone, 0, 0, 0}
                                         : SaveFaultPlan{FaultWrite, kNew.size() - 1, EIO, 0};
        QTemporaryDir root;
        QVERIFY(root.isValid());
        Scene scene;
        const Situation &linked = kLinked;
        build(root.path(), linked, scene);
        if (QTest::currentTestFailed())
            return;
        constexpr off_t kHuge = off_t(2) << 30;
        constexpr off_t kMiddle = off_t(1) << 30;
        {
            const int fd = ::open(encoded(scene.file).constData(), O_WRONLY | O_CLOEXEC);
            QVERIFY(fd >= 0);
            const bool made = ::ftruncate(fd, kHuge) == 0 &&
                              (!middle || ::pwrite(fd, kOld.constData(), size_t(kOld.size()),
                                                   kMiddle) == kOld.size());
            ::close(fd);
            QVERIFY(made);
        }

        const ChildResult result = saveInChild(linked, scene, kNew, plan, RLIM_INFINITY);
        QVERIFY2(result.returned, "the save did not return in time: the holes were copied");
        struct stat info;
        QCOMPARE(::stat(encoded(scene.file).constData(), &info), 0);
        // What the file holds (its two blocks of data), not what it measures.
        QVERIFY2(result.copyBytes >= (middle ? 2 : 1) * kOld.size() &&
                     result.copyBytes < (1L << 20),
                 qPrintable(QString::number(result.copyBytes)));
        if (saved) {
            QCOMPARE(result.kind + result.message, QStringLiteral("ok"));
            QCOMPARE(readFile(scene.file), kNew);
        } else {
            QCOMPARE(result.message, ErrorText::cannotWrite(scene.path));
            QCOMPARE(info.st_size, kHuge);
            QFile file(scene.file);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.read(kOld.size()), kOld);
            QVERIFY(file.seek(kOld.size()));
            QCOMPARE(file.read(kNew.size()), QByteArray(kNew.size(), '\0'));
            QVERIFY(file.seek(kMiddle));
            QCOMPARE(file.read(kOld.size()), middle ? kOld : QByteArray(kOld.size(), '\0'));
            // Still sparse: the holes were not filled in when the old bytes came back.
            QVERIFY2(qint64(info.st_blocks) * 512 < (qint64(1) << 24),
                     qPrintable(QString::number(qint64(info.st_blocks) * 512)));
        }
        QCOMPARE(nodeOf(scene.otherName).ino, info.st_ino);
        QVERIFY(copiesIn(scene.folder).isEmpty());
    }
    // Copies that an earlier, killed in-place save left beside the file: one
    // that holds exactly the text this save replaces goes, any other stays and
    // the box names it. Names that only look alike are left alone.
    void staleCopies_data()
    {
        QTest::addColumn<QByteArray>("staleText");
        QTest::addColumn<bool>("stays");
        QTest::newRow("holds the replaced text") << kOld << false;
        QTest::newRow("holds another text") << QByteArray("D an older text\r\n") << true;
    }
    void staleCopies()
    {
        QFETCH(QByteArray, staleText);
        QFETCH(bool, stays);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        Scene scene;
        const Situation &linked = kLinked;
        build(root.path(), linked, scene);
        if (QTest::currentTestFailed())
            return;
        const QString stale = scene.folder + "/s.scr.alt-Ab3dE9";
        const QString lookalike = scene.folder + "/s.scr.alt-abc";
        for (const QString &path : {stale, lookalike}) {
            QVERIFY(writeTestFile(path, staleText));
            own(path, saver().uid, saver().gid, 0600);
        }

        const ChildResult result =
            saveInChild(linked, scene, kNew, {FaultNone, 0, 0, 0}, RLIM_INFINITY);
        QVERIFY2(result.returned, "the save did not return in time");
        QCOMPARE(readFile(scene.file), kNew);
        QVERIFY(QFileInfo::exists(lookalike));
        if (stays) {
            QCOMPARE(result.kind, QStringLiteral("EWriteError"));
            QCOMPARE(result.message, ErrorText::savedCopyLeft(scene.path, stale));
            QCOMPARE(readFile(stale), staleText);
        } else {
            QCOMPARE(result.kind + result.message, QStringLiteral("ok"));
            QVERIFY(!QFileInfo::exists(stale));
        }
        QCOMPARE(copiesIn(scene.folder).size(), stays ? 2 : 1);
    }
};

QTEST_GUILESS_MAIN(TestSaveInPlace)
#include "tst_saveinplace.moc"
