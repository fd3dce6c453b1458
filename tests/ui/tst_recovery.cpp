// The recovery copy as the window keeps it: real window, real boxes answered by
// the test, real files in a folder of the test's own.
#include "app/FailureReports.h"
#include "script/IntlSettings.h"
#include "storage/RecoveryCopy.h"
#include "tests/support/EditorWindow.h"
#include "tests/support/FixedClock.h"
#include "tests/support/ModalUser.h"
#include "tests/support/TestFiles.h"
#include "ui/RecoveryKeeper.h"
#include "ui/Unit1.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <sys/stat.h>

namespace {

// Text of an untouched window. Undoing everything, or answering No to an offer, must bring the
// memo back to exactly these bytes, the closing line break included.
const QByteArray kInitialText = "; Created using DV-Script Editor 1.0\r\n";
// Title while no file is named. With a file the title becomes "Script Editor - " and its path, so
// a wrong title shows that a restore took the wrong file.
const QString kDesignCaption = QStringLiteral("Dorvale - Script Editor v1.0");
const QString kQuestion = QStringLiteral("Save now?");

// Every byte a script line can hold: all but NUL and the line breaks.
QByteArray everyLineByte()
{
    // 253 bytes: 1 to 255 without 10 and 13. The counter is an int because a byte-wide one would
    // wrap before reaching 256 and the loop would not end.
    QByteArray bytes;
    for (int b = 1; b < 256; ++b)
        if (b != '\r' && b != '\n')
            bytes.append(char(b));
    return bytes;
}

// How an editing session with unsaved text can end. Saved, FailedSave and UndoneBack leave the
// window open; the others go through its close, and the test checks the copy differently for the
// two kinds.
enum class Ending {
    Saved,
    FailedSave,
    NoAtClose,
    NoKeyAtClose,
    YesThenCancelledDialog,
    EscapeOnQuestion,
    CloseControlOnQuestion,
    UndoneBack,
};

} // namespace

// Each test runs in a fresh temporary folder with its own ModalUser, then opens a window through
// one of the start helpers. Answers to boxes are queued on m_user before the step that opens them,
// and m_user->seen() afterwards lists the boxes and file dialogs in the order they came up. Copies
// for a test to find must be left before the window starts, since starting it is what looks for
// them.
class TestRecovery : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        InstallErrorGuard();
        // init() moves the process into the temporary folder; cleanup() needs this path to leave
        // it again before that folder is deleted.
        m_startFolder = QDir::currentPath();
        // No spare folder of the machine's: the tests that want one make their own.
        qunsetenv("XDG_RUNTIME_DIR");
    }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        QVERIFY(QDir::setCurrent(m_dir->path()));
        // The folder is only named here, not created. nothingLeftAsksNothing relies on its
        // absence, and a test that puts files in it must first create it or leave a copy there.
        m_folder = m_dir->filePath(QStringLiteral("state/dorvale"));
        m_user = std::make_unique<ModalUser>();
    }

    // Boxes that did not go as queued fail the test here, after its own checks. m_user is still
    // null if init() stopped early.
    void cleanup()
    {
        if (m_user)
            QVERIFY2(m_user->problems().isEmpty(), qPrintable(m_user->problems()));
        // The window goes first, while the user that answers its boxes and the folder it writes to
        // still exist. The folder goes last, once the process no longer has it as current
        // directory.
        m_form.reset();
        m_user.reset();
        QDir::setCurrent(m_startFolder);
        m_dir.reset();
    }

    void aChangeIsWrittenWithinTwoSeconds()
    {
        start();
        typeAtEnd("G 1 1");
        // Started after the last key has been delivered, so the measured time is what a user could
        // lose after stopping.
        QElapsedTimer sinceLastKey;
        sinceLastKey.start();
        const QByteArray expected = m_form->Memo1->text();
        // The loop allows 5 seconds although the limit is 2, so a late copy fails the second check
        // with the time it took instead of just missing. The wait runs the event loop, without
        // which the window's timers would not fire.
        while (copyText() != expected && sinceLastKey.elapsed() < 5000)
            QTest::qWait(10);
        QCOMPARE(copyText(), expected);
        QVERIFY2(sinceLastKey.elapsed() <= 2000,
                 qPrintable(QString::number(sinceLastKey.elapsed())));
        // Dereferencing without a check is all right here: the comparison above has matched a text
        // that is not empty, which copyText() returns only after decoding succeeded.
        const RecoveryText copy = *DecodeRecoveryText(readFile(copyPath()));
        QCOMPARE(copy.path, QString());
        // Compared with the system's time, not with m_clock: the copy records the real moment of
        // the change, while the fixed clock stands still in December 2026.
        QVERIFY(qAbs(copy.changedMs - QDateTime::currentMSecsSinceEpoch()) < 10000);
        // Later writes replace the same file; a new file for each write would show as more than
        // one here.
        QCOMPARE(QDir(m_folder).entryList({QStringLiteral("*.copy")}).size(), 1);
    }

    // Keys arrive about every 50 ms for 6 seconds. A delay that restarts at each key would pass
    // the test above but never run out here, so this checks that the wait also has an upper limit.
    void continuousTypingIsWrittenAtLeastEveryTwoSeconds()
    {
        start();
        m_form->Memo1->setFocus();
        QElapsedTimer clock;
        clock.start();
        QByteArray last = copyText();
        qint64 lastChange = 0;
        qint64 longestGap = 0;
        while (clock.elapsed() < 6000) {
            QTest::keyClick(m_form->Memo1, Qt::Key_A);
            QTest::qWait(50);
            const QByteArray now = copyText();
            if (now != last) {
                // The gap runs from the previous change seen in the file, or from the start of
                // typing for the first one.
                longestGap = std::max(longestGap, clock.elapsed() - lastChange);
                lastChange = clock.elapsed();
                last = now;
            }
        }
        // The stretch after the last write counts too. With writes seen at 1900 and 3800 ms the
        // gaps so far are 1900, but the tail to 6000 is 2200 and fails. Without this line, a copy
        // that is never written would leave the gap at 0 and pass.
        longestGap = std::max(longestGap, clock.elapsed() - lastChange);
        QVERIFY2(longestGap <= 2000, qPrintable(QString::number(longestGap)));
    }

    // "kept" says whether the copy's file must still exist after the ending. It goes when the text
    // was saved, explicitly refused or is back to its saved state; an ending that leaves the
    // question open keeps it.
    void theCopyGoesOnlyWhenNothingIsUnsaved_data()
    {
        QTest::addColumn<Ending>("ending");
        QTest::addColumn<bool>("kept");
        QTest::newRow("a save") << Ending::Saved << false;
        QTest::newRow("a failed save keeps it") << Ending::FailedSave << true;
        QTest::newRow("No at the close") << Ending::NoAtClose << false;
        QTest::newRow("the No key at the close") << Ending::NoKeyAtClose << false;
        QTest::newRow("Yes and a cancelled save dialog keep it")
            << Ending::YesThenCancelledDialog << true;
        QTest::newRow("Escape on the question keeps it") << Ending::EscapeOnQuestion << true;
        QTest::newRow("the question's close control keeps it")
            << Ending::CloseControlOnQuestion << true;
        QTest::newRow("undo back to the saved text") << Ending::UndoneBack << false;
    }
    void theCopyGoesOnlyWhenNothingIsUnsaved()
    {
        QFETCH(Ending, ending);
        QFETCH(bool, kept);
        start();
        typeAtEnd("typed");
        // The copy must be on disk before the ending is played, or a missing file later would
        // prove nothing about its removal.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(copyPath()), 3000);
        // Taken now because copyPath() asks the window, which is gone by the time the closing
        // endings are checked.
        const QString path = copyPath();
        bool closes = true;
        switch (ending) {
        case Ending::Saved:
            // The dialog comes up inside the click below, so its answer has to be queued first.
            m_user->typesFileName(m_dir->filePath(QStringLiteral("saved.scr")));
            m_form->BitBtn1->click();
            closes = false;
            break;
        case Ending::FailedSave:
            // "plain" is an ordinary file, so "plain/saved.scr" cannot be created under it,
            // whatever rights the user running the test has. The save then reports its failure in
            // a box, answered with Ok.
            QVERIFY(writeTestFile(m_dir->filePath(QStringLiteral("plain")), "x"));
            m_user->typesFileName(m_dir->filePath(QStringLiteral("plain/saved.scr")));
            m_user->clicks(QMessageBox::Ok);
            m_form->BitBtn1->click();
            closes = false;
            break;
        case Ending::NoAtClose:
            m_user->clicks(QMessageBox::No);
            break;
        case Ending::NoKeyAtClose:
            m_user->expectBox([](QMessageBox *box) { QTest::keyClick(box, Qt::Key_N); });
            break;
        // The window still closes after the cancelled dialog, with the text saved nowhere; the
        // copy is then the only place that holds it.
        case Ending::YesThenCancelledDialog:
            m_user->clicks(QMessageBox::Yes);
            m_user->cancelsFileDialog();
            break;
        case Ending::EscapeOnQuestion:
            m_user->expectBox([](QMessageBox *box) { QTest::keyClick(box, Qt::Key_Escape); });
            break;
        case Ending::CloseControlOnQuestion:
            m_user->expectBox([](QMessageBox *box) { box->close(); });
            break;
        case Ending::UndoneBack:
            // One undo for each of the five letters of "typed", enough even if every key is its
            // own undo step. The comparison below makes sure the text really is back.
            for (int i = 0; i < 5; ++i)
                QTest::keyClick(m_form->Memo1, Qt::Key_Z, Qt::ControlModifier);
            QCOMPARE(m_form->Memo1->text(), kInitialText);
            closes = false;
            break;
        }
        if (closes) {
            // Typed after the last write: the close must still keep all of it.
            typeAtEnd("!");
            // Read before the close because the memo is destroyed with the window.
            const QByteArray atClose = m_form->Memo1->text();
            QVERIFY(m_form->close());
            QCOMPARE(m_user->seen().value(0).text, kQuestion);
            // The file is looked at only after the window is destroyed, so anything its teardown
            // writes or removes is part of the result.
            m_form.reset();
            QCOMPARE(QFile::exists(path), kept);
            if (kept)
                QCOMPARE(DecodeRecoveryText(readFile(path))->text, atClose);
        } else {
            // Longer than the keeper's longest wait, so a write still pending at the ending would
            // have started by now; waitUntilIdle then lets it finish. Checking at once could miss
            // a copy that comes back after its removal.
            QTest::qWait(RecoveryKeeper::kLongestWaitMs + 500);
            QVERIFY(m_form->recoveryKeeper()->copy().waitUntilIdle(5000));
            QCOMPARE(QFile::exists(path), kept);
            if (kept)
                QCOMPARE(DecodeRecoveryText(readFile(path))->text, m_form->Memo1->text());
        }
        // An open window holds one lock file in the folder, and a closed one leaves none behind,
        // whether or not its copy stayed.
        QCOMPARE(QDir(m_folder).entryList({QStringLiteral("*.lock")}).size(), m_form ? 1 : 0);
    }

    // No at a close that did not end the window (a logout that another program
    // cancelled) throws that text away, not what is typed after it.
    void typingAfterADiscardIsKeptAgain()
    {
        start();
        typeAtEnd("thrown away");
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(copyPath()), 3000);
        m_user->clicks(QMessageBox::No);
        // As the session manager's question at a logout asks it.
        QVERIFY(m_form->CloseQuery());
        QVERIFY(m_form->isVisible());
        QVERIFY(m_form->recoveryKeeper()->copy().waitUntilIdle(5000));
        QVERIFY(!QFile::exists(copyPath()));
        typeAtEnd(", typed again");
        // The memo was not cleared by the No, so this is the whole text, "thrown away" included.
        // Once there is a new change the copy again holds everything in the window, not just the
        // new letters.
        const QByteArray typed = m_form->Memo1->text();
        QTRY_COMPARE_WITH_TIMEOUT(copyText(), typed, 5000);
    }

    void aSavedFileIsNamedInItsCopy()
    {
        start();
        const QString saved = m_dir->filePath(QStringLiteral("named.scr"));
        m_user->typesFileName(saved);
        m_form->BitBtn1->click();
        // A save leaves nothing unsaved and so no copy; only this new typing brings one about, now
        // carrying the saved file's path.
        typeAtEnd("more");
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(copyPath()), 3000);
        QCOMPARE(DecodeRecoveryText(readFile(copyPath()))->path, saved);
    }

    void aLeftCopyIsOfferedBack_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        // 265 bytes: a first line of 7 with its break, the 253 line bytes, then a break and "end".
        // Any byte changed on the way through the copy, the memo or the save shows up in a
        // comparison.
        const QByteArray every = "G 1 1\r\n" + everyLineByte() + "\r\nend";
        QTest::newRow("Yes, a loaded file holding every byte")
            << QStringLiteral("/srv/ä scripts/welcome.scr") << every << QMessageBox::Yes;
        QTest::newRow("Yes, a new script")
            << QString() << QByteArray(kInitialText + "typed") << QMessageBox::Yes;
        QTest::newRow("No removes it")
            << QStringLiteral("/srv/welcome.scr") << every << QMessageBox::No;
    }
    void aLeftCopyIsOfferedBack()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, text);
        QFETCH(QMessageBox::StandardButton, answer);
        // Built from local time, as the question shows it, so the expected text holds in whatever
        // time zone the test runs.
        const qint64 changed =
            QDateTime(QDate(2026, 12, 24), QTime(13, 48, 17)).toMSecsSinceEpoch();
        const QString left = leaveCopy({path, changed, text});

        m_user->clicks(answer);
        start();
        // The offer comes from the event loop after the window is shown, so the test waits for it
        // rather than expecting it at once.
        QTRY_COMPARE(m_user->seen().size(), 1);
        const ModalUser::Seen &asked = m_user->seen().value(0);
        const QString named = path.isEmpty() ? QStringLiteral("a new script") : path;
        // In the regional style of the stamps: here every key's default.
        QCOMPARE(asked.text, QStringLiteral("Unsaved text of %1, last changed 12/24/26 1:48:17 pm. "
                                            "Restore now?")
                                 .arg(named));
        QCOMPARE(asked.caption, m_form->windowIconText());
        QCOMPARE(asked.buttons, QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(asked.defaultButton, QMessageBox::Yes);
        QTest::qWait(100);

        if (answer == QMessageBox::No) {
            QVERIFY(!QFile::exists(left));
            QCOMPARE(m_form->Memo1->text(), kInitialText);
            QCOMPARE(m_form->windowTitle(), kDesignCaption);
            return;
        }
        QCOMPARE(m_form->Memo1->text(), text);
        // The restored text is in no file yet, so it must count as unsaved; otherwise closing
        // would drop it without a question.
        QVERIFY(m_form->Memo1->isModified());
        const QString proposed = path.isEmpty() ? QStringLiteral("*.scr") : path;
        QCOMPARE(m_form->SaveDialog1->FileName, proposed);
        QCOMPARE(m_form->OpenDialog1->FileName, proposed);
        QCOMPARE(m_form->windowTitle(),
                 path.isEmpty() ? kDesignCaption : QStringLiteral("Script Editor - ") + path);
        // The copy is now this editor's: kept while unsaved, offered to nobody else.
        QVERIFY(QFile::exists(left));
        QCOMPARE(FindLeftRecoveryCopies(folders()).size(), size_t(0));

        // Save proposes the original file; the saved text leaves no copy.
        const QString target = m_dir->filePath(QStringLiteral("restored.scr"));
        m_user->typesFileName(target);
        m_form->BitBtn1->click();
        // Entry 0 was the offer, entry 1 is the save dialog. Its text is the name it proposed,
        // before the user typed the target over it.
        QCOMPARE(m_user->seen().value(1).text, proposed);
        // Only the beginning is compared, so bytes a save puts after the text do not matter here.
        QVERIFY(readFile(target).startsWith(text));
        QVERIFY(m_form->recoveryKeeper()->copy().waitUntilIdle(5000));
        QVERIFY(!QFile::exists(left));
    }

    void aRestoredTextClosesWithTheQuestion()
    {
        const QString left = leaveCopy({QStringLiteral("/a.scr"), 1, "restored"});
        m_user->clicks(QMessageBox::Yes);
        start();
        QTRY_COMPARE(m_form->Memo1->text(), QByteArray("restored"));
        m_user->clicks(QMessageBox::No);
        QVERIFY(m_form->close());
        // Entry 0 is the offer at the start; the close question follows it. The No then removes
        // the very file the earlier editor left, which the window had taken over.
        QCOMPARE(m_user->seen().value(1).text, kQuestion);
        m_form.reset();
        QVERIFY(!QFile::exists(left));
    }

    void copiesAreOfferedNewestFirst()
    {
        // Times and names are mixed on purpose: the expected order new, middle, old is neither the
        // order of writing nor its reverse, and not alphabetical either way.
        leaveCopy({QStringLiteral("/old.scr"), 1000, "old"});
        leaveCopy({QStringLiteral("/new.scr"), 2000, "new"});
        leaveCopy({QStringLiteral("/middle.scr"), 1500, "middle"});
        // Answers are used up in the order queued: No for new.scr, Escape for middle.scr, No for
        // old.scr.
        m_user->clicks(QMessageBox::No);
        m_user->expectBox([](QMessageBox *box) { QTest::keyClick(box, Qt::Key_Escape); });
        m_user->clicks(QMessageBox::No);
        start();
        QTRY_COMPARE(m_user->seen().size(), 3);
        QVERIFY(m_user->seen()[0].text.contains(QStringLiteral("/new.scr")));
        QVERIFY(m_user->seen()[1].text.contains(QStringLiteral("/middle.scr")));
        QVERIFY(m_user->seen()[2].text.contains(QStringLiteral("/old.scr")));
        QTest::qWait(50);
        // Escape answered nothing: that one is offered again at the next start.
        const std::vector<LeftCopyFound> left = FindLeftRecoveryCopies(folders());
        QCOMPARE(left.size(), size_t(1));
        QCOMPARE(left[0].header.path, QStringLiteral("/middle.scr"));
    }

    // One text fits the window: after a Yes the other copies are not offered,
    // and wait for the next start.
    void afterARestoreTheOthersWait()
    {
        leaveCopy({QStringLiteral("/new.scr"), 2000, "new"});
        const QString older = leaveCopy({QStringLiteral("/old.scr"), 1000, "old"});
        m_user->clicks(QMessageBox::Yes);
        // With the offer left to the caller, OfferRecoveryCopies() below has asked and been
        // answered when it returns, so the checks need no waiting.
        startByCaller();
        m_form->OfferRecoveryCopies();
        QCOMPARE(m_user->seen().size(), 1);
        QVERIFY(m_user->seen()[0].text.contains(QStringLiteral("/new.scr")));
        QCOMPARE(m_form->Memo1->text(), QByteArray("new"));
        QCOMPARE(readFile(older).endsWith("old"), true);
        const std::vector<LeftCopyFound> left = FindLeftRecoveryCopies(folders());
        QCOMPARE(left.size(), size_t(1));
        QCOMPARE(left[0].header.path, QStringLiteral("/old.scr"));
    }

    // As after loading the copy's own file, whatever the command line named: a
    // new script's copy leaves the named file out of it.
    void aRestoredTextTakesItsOwnFile_data()
    {
        QTest::addColumn<bool>("newScript");
        QTest::newRow("a new script's copy over a named file") << true;
        QTest::newRow("another file's copy over a named file") << false;
    }
    void aRestoredTextTakesItsOwnFile()
    {
        QFETCH(bool, newScript);
        const QString own = m_dir->filePath(QStringLiteral("own.scr"));
        QVERIFY(writeTestFile(own, "D own\r\n"));
        // This also puts a fresh ModalUser in place, so the offer made by the second window is
        // entry 0 again.
        leaveTypedCopy(newScript ? QString() : own, "typed before the end");
        const QByteArray kept = m_leftText;
        const QString named = m_dir->filePath(QStringLiteral("G.scr"));
        QVERIFY(writeTestFile(named, "D named on the command line\r\n"));

        m_user->clicks(QMessageBox::Yes);
        startWithFile(named);
        QCOMPARE(m_form->Memo1->text(), kept);
        const QString proposed = newScript ? QStringLiteral("*.scr") : own;
        QCOMPARE(m_form->windowTitle(),
                 newScript ? kDesignCaption : QStringLiteral("Script Editor - ") + own);
        QCOMPARE(m_form->SaveDialog1->FileName, proposed);
        QCOMPARE(m_form->OpenDialog1->FileName, proposed);

        m_user->cancelsFileDialog();
        m_form->BitBtn1->click();
        QCOMPARE(m_user->seen().value(1).text, proposed);
        // The restored text must not have reached the file from the command line, although that
        // one was loaded first.
        QCOMPARE(readFile(named), QByteArray("D named on the command line\r\n"));
    }

    // The copy knows the bytes its text was loaded from: another program's change
    // of that file since is asked about, as after a Load.
    void aRestoredTextsFileChangedSinceAsks_data()
    {
        // "D theirs" and "D loaded" with their line breaks are both 10 bytes long, so the file's
        // size alone does not give the change away.
        QTest::addColumn<QByteArray>("theirs"); // empty: the file is as it was
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        QTest::newRow("rewritten, No") << QByteArray("D theirs\r\n") << QMessageBox::No;
        QTest::newRow("rewritten, Yes") << QByteArray("D theirs\r\n") << QMessageBox::Yes;
        // NoButton stands for "no question expected"; the test then queues no answer, and an extra
        // box would show in the count of seen ones.
        QTest::newRow("as it was: no question") << QByteArray() << QMessageBox::NoButton;
    }
    void aRestoredTextsFileChangedSinceAsks()
    {
        QFETCH(QByteArray, theirs);
        QFETCH(QMessageBox::StandardButton, answer);
        const QString file = m_dir->filePath(QStringLiteral("F.scr"));
        QVERIFY(writeTestFile(file, "D loaded\r\n"));
        leaveTypedCopy(file, "typed");
        const QByteArray kept = m_leftText;
        if (!theirs.isEmpty())
            QVERIFY(writeTestFile(file, theirs));
        // Read after the possible rewrite, so it is what a No must leave untouched.
        const QByteArray onDisk = readFile(file);

        m_user->clicks(QMessageBox::Yes);
        start();
        QTRY_COMPARE(m_form->Memo1->text(), kept);
        // The save first shows its dialog with the proposed name and only then asks about the
        // changed file, so the answers are queued in that order.
        m_user->acceptsProposal();
        if (answer != QMessageBox::NoButton)
            m_user->clicks(answer);
        m_form->BitBtn1->click();
        if (answer == QMessageBox::NoButton) {
            // The offer and the save dialog, and nothing more.
            QCOMPARE(m_user->seen().size(), 2);
            QVERIFY(readFile(file).startsWith(kept));
            return;
        }
        const ModalUser::Seen &asked = m_user->seen().value(2);
        QCOMPARE(asked.text, QStringLiteral("Datei %1 wurde inzwischen von einem anderen Programm "
                                            "geändert. Überschreiben?")
                                 .arg(file));
        QCOMPARE(asked.defaultButton, QMessageBox::No);
        if (answer == QMessageBox::No) {
            QCOMPARE(readFile(file), onDisk);
            QCOMPARE(m_form->Memo1->text(), kept);
        } else {
            QVERIFY(readFile(file).startsWith(kept));
        }
    }

    // The offer's date and time as the stamps show them; a path and a time as
    // no copy should hold them still make a whole question.
    void theOfferSpeaksPlainly_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<qint64>("changed");
        QTest::addColumn<bool>("regional");
        QTest::addColumn<QString>("question");
        const qint64 christmas =
            QDateTime(QDate(2026, 12, 24), QTime(13, 48, 17)).toMSecsSinceEpoch();
        QTest::newRow("the regional date and time")
            << QStringLiteral("/a.scr") << christmas << true
            << QStringLiteral("Unsaved text of /a.scr, last changed 24.12.2026 13:48:17. "
                              "Restore now?");
        // Line breaks and tabs become visible symbols, so a path cannot break the question into
        // several lines or push part of it out of sight.
        QTest::newRow("a line break and a tab in the path")
            << QStringLiteral("/srv/two\nlines\t.scr") << christmas << false
            << QStringLiteral("Unsaved text of /srv/two␊lines␉.scr, last changed "
                              "12/24/26 1:48:17 pm. Restore now?");
        QTest::newRow("a time a hundred thousand years ahead")
            << QStringLiteral("/a.scr") << qint64(100000000000000000) << false
            << QStringLiteral("Unsaved text of /a.scr, last changed at an unknown time. "
                              "Restore now?");
        // Minus one day in milliseconds, just before the epoch. Such a time is called unknown
        // instead of being formatted as a date.
        QTest::newRow("a time before 1970")
            << QStringLiteral("/a.scr") << qint64(-86400000) << false
            << QStringLiteral("Unsaved text of /a.scr, last changed at an unknown time. "
                              "Restore now?");
    }
    void theOfferSpeaksPlainly()
    {
        QFETCH(QString, path);
        QFETCH(qint64, changed);
        QFETCH(bool, regional);
        QFETCH(QString, question);
        leaveCopy({path, changed, "text"});
        TIntlSettings settings;
        // The slashes in the pattern give way to the separator, so 24 December 2026 reads
        // 24.12.2026, and the 24-hour clock turns 1:48:17 pm into 13:48:17.
        if (regional) {
            settings.shortDate = "dd/mm/yyyy";
            settings.dateSeparator = '.';
            settings.leadingZero = 1;
            settings.clock24 = 1;
        }
        m_user->expectBox([](QMessageBox *box) { QTest::keyClick(box, Qt::Key_Escape); });
        start(settings);
        QTRY_COMPARE(m_user->seen().size(), 1);
        QCOMPARE(m_user->seen()[0].text, question);
    }

    // What could not be offered is named once, after the offers: damaged copies
    // and a cut-off save's old bytes, moved out of the way.
    void damagedAndOldCopiesAreNamedOnce()
    {
        // Comes first because it also creates the folder, which the files written below need.
        leaveCopy({QStringLiteral("/whole.scr"), 1, "whole"});
        // A valid copy short of its last byte: the text is nearly whole, but it must be treated as
        // damaged and not offered. With the garbage in the .fresh file that makes the 2 in the
        // message.
        QVERIFY(writeTestFile(m_folder + QStringLiteral("/00000000000000d1.copy"),
                              EncodeRecoveryText({{}, 2, "damaged"}).chopped(1)));
        QVERIFY(writeTestFile(m_folder + QStringLiteral("/00000000000000d2.fresh"), "garbage"));
        QVERIFY(writeTestFile(m_folder + QStringLiteral("/route.scr.alt-Ab3xY9"), "D old\r\n"));
        // The whole copy is offered first, then one box names everything else, so exactly two
        // answers are queued.
        m_user->clicks(QMessageBox::No);
        m_user->clicks(QMessageBox::Ok);
        start();
        QTRY_COMPARE(m_user->seen().size(), 2);
        QVERIFY(m_user->seen()[0].text.startsWith(QStringLiteral("Unsaved text of /whole.scr")));
        const ModalUser::Seen &named = m_user->seen()[1];
        QCOMPARE(named.text,
                 QStringLiteral("2 damaged copies of unsaved text were moved to %1/damaged; they "
                                "may still hold parts of those texts.\n\n"
                                "The old version of a saved file, left behind by a save that was "
                                "cut off, was moved to %1/old-versions.")
                     .arg(m_folder));
        QCOMPARE(named.caption, QStringLiteral("Dorvale Menu Editor 1.0"));
        QCOMPARE(named.icon, QMessageBox::Warning);
        QCOMPARE(named.buttons, QMessageBox::Ok);
        QCOMPARE(readFile(m_folder + QStringLiteral("/old-versions/route.scr.alt-Ab3xY9")),
                 QByteArray("D old\r\n"));
        // Once: the next start has nothing to say.
        m_form.reset();
        start();
        // There is no event to wait for when nothing should happen, so the test gives a wrongly
        // repeated box time to appear.
        QTest::qWait(200);
        QCOMPARE(m_user->seen().size(), 2);
    }

    // Where the state folder cannot keep the copy, the user is told once where
    // typing is not protected, and the copy goes to the spare folder if any.
    void aFolderThatCannotKeepTheCopyIsNamed_data()
    {
        QTest::addColumn<bool>("spare");
        QTest::newRow("a spare folder") << true;
        QTest::newRow("no spare folder") << false;
    }
    void aFolderThatCannotKeepTheCopyIsNamed()
    {
        QFETCH(bool, spare);
        QVERIFY(QDir().mkpath(m_folder));
        // Open to every user on the machine. That makes the folder unfit both for new copies and
        // as a source of copies to offer, which is why two separate boxes follow.
        QVERIFY(::chmod(QFile::encodeName(m_folder).constData(), 0777) == 0);
        QVERIFY(
            writeTestFile(m_folder + QStringLiteral("/0123456789abcdef.copy"),
                          EncodeRecoveryText({QStringLiteral("/etc/theirs.scr"), 1, "theirs"})));
        const QString runtime = m_dir->filePath(QStringLiteral("runtime"));
        if (spare) {
            QVERIFY(QDir().mkpath(runtime));
            QVERIFY(::chmod(QFile::encodeName(runtime).constData(), 0700) == 0);
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        }
        // Runs on every way out, including a failed check that returns early. Otherwise the spare
        // folder's variable would leak into later tests, which count on initTestCase() having
        // removed it.
        const auto noSpare = qScopeGuard([] { qunsetenv("XDG_RUNTIME_DIR"); });
        m_user->clicks(QMessageBox::Ok);
        m_user->clicks(QMessageBox::Ok);
        start();
        QTRY_COMPARE(m_user->seen().size(), 2);
        QCOMPARE(m_user->seen()[0].text,
                 QStringLiteral("A copy of unsaved text in %1 was not offered and is left there: "
                                "it, or its folder, is not yours alone.")
                     .arg(m_folder));
        const QString where =
            QStringLiteral("Unsaved text cannot be kept in %1: other users may write to the "
                           "folder or read it")
                .arg(m_folder);
        QCOMPARE(m_user->seen()[1].text,
                 spare ? where + QStringLiteral(". It is kept in %1/dorvale instead, which is "
                                                "emptied when you log out.")
                                     .arg(runtime)
                       : where + QStringLiteral(", and there is no other private folder for it. "
                                                "Until you save, what you type is lost if the "
                                                "editor ends without asking to save (a crash, a "
                                                "kill, a power cut)."));
        QCOMPARE(m_user->seen()[1].icon, QMessageBox::Warning);
        // Once a run.
        m_form->OfferRecoveryCopies();
        QCOMPARE(m_user->seen().size(), 2);

        typeAtEnd("typed");
        if (spare) {
            const QString kept = runtime + QStringLiteral("/dorvale/") +
                                 m_form->recoveryKeeper()->copy().id() + QStringLiteral(".copy");
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(kept), 5000);
        }
        // In the row without a spare folder there is no file to wait for; this lets any write that
        // was wrongly started finish before the folder is counted.
        QVERIFY(m_form->recoveryKeeper()->copy().waitUntilIdle(5000));
        // Nothing written into the folder others may write to.
        QCOMPARE(QDir(m_folder).entryList(QDir::Files | QDir::Hidden).size(), 1);
        QCOMPARE(readFile(m_folder + QStringLiteral("/0123456789abcdef.copy")).endsWith("theirs"),
                 true);
    }

    void nothingLeftAsksNothing()
    {
        start();
        QTest::qWait(200);
        QCOMPARE(m_user->seen().size(), 0);
        // Nor is anything written until something changes.
        QVERIFY(!QFileInfo::exists(m_folder));
    }

private:
    // Returns once the window is on screen; the offer of left copies follows by itself, so its
    // answers must already be queued. The new window is built before the assignment destroys an
    // old one, so a test that starts twice resets m_form first, or both would use the folder at
    // once.
    void start(const TIntlSettings &settings = TIntlSettings())
    {
        m_form = newEditorWindow(m_clock, settings);
        // Boxes take this as their caption, which keeps it apart from the window's title in the
        // checks.
        m_form->setWindowIconText(QStringLiteral("Dorvale Menu Editor 1.0"));
        m_form->KeepRecoveryCopies(m_folder);
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    }

    // The window up, the offer left to the test.
    void startByCaller()
    {
        m_form = newEditorWindow(m_clock);
        m_form->setWindowIconText(QStringLiteral("Dorvale Menu Editor 1.0"));
        m_form->KeepRecoveryCopies(m_folder, RecoveryOffer::ByCaller);
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    }

    // The window as the program starts it with a file named: the file loaded
    // first, then the offer.
    void startWithFile(const QString &file)
    {
        startByCaller();
        m_form->loadNamedFile(file);
        m_form->OfferRecoveryCopies();
    }

    // An editor that ends without a question after this was typed (into `file`,
    // loaded first, where one is named): its copy stays, holding m_leftText.
    void leaveTypedCopy(const QString &file, const char *typed)
    {
        start();
        if (!file.isEmpty()) {
            m_user->typesFileName(file);
            m_form->BitBtn2->click();
        }
        typeAtEnd(typed);
        m_leftText = m_form->Memo1->text();
        // The copy must hold the last letter before the window goes, or a test would find an older
        // text than m_leftText.
        QTRY_COMPARE_WITH_TIMEOUT(copyText(), m_leftText, 5000);
        m_form.reset();
        // The old user's problems are checked here because replacing it would lose them; cleanup()
        // sees only the new one.
        QVERIFY2(m_user->problems().isEmpty(), qPrintable(m_user->problems()));
        m_user = std::make_unique<ModalUser>();
    }

    // Sends real key events, so undo steps, the modified state and the keeper's timing behave as
    // for a user. Ctrl+End goes to the end of the whole text, not just of the line.
    void typeAtEnd(const char *text)
    {
        m_form->Memo1->setFocus();
        QTest::keyClick(m_form->Memo1, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(m_form->Memo1, QString::fromLatin1(text));
    }

    // Needs a live window; after m_form.reset() use a path fetched earlier.
    QString copyPath() const { return m_form->recoveryKeeper()->copy().filePath(); }
    // Empty when there is no copy that decodes, so loops can poll it before the first write. An
    // empty result therefore does not tell a missing copy from one with an empty text.
    QByteArray copyText() const
    {
        const auto copy = DecodeRecoveryText(readFile(copyPath()));
        return copy ? copy->text : QByteArray();
    }

    // The copy an editor leaves that ends with this text unsaved.
    QString leaveCopy(const RecoveryText &content)
    {
        // Leaving the function ends this object's hold on the copy, and the file is then found as
        // one left behind. The wait comes first because write() may return before the file is
        // complete.
        RecoveryCopy ended(m_folder);
        ended.write(content);
        ended.waitUntilIdle(5000);
        return ended.filePath();
    }

    QList<QByteArray> folders() const { return {QFile::encodeName(m_folder)}; }

    const FixedClock m_clock{QDate(2026, 12, 22), QTime(9, 5, 7)};
    // Members are destroyed in reverse order, so the window goes before the user, the folder and
    // the clock it was given, even where cleanup() did not reach its resets.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ModalUser> m_user;
    std::unique_ptr<TForm1> m_form;
    QString m_folder;
    QString m_startFolder;
    // Set by leaveTypedCopy() alone: the full memo text, not only the typed part, since a loaded
    // file or the initial line is in the copy too.
    QByteArray m_leftText;
};

QTEST_MAIN(TestRecovery)
#include "tst_recovery.moc"
