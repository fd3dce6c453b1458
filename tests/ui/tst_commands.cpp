/*
 * Drives the editor window's Load, Save and Close through its real buttons and dialogs, and checks
 * the text, the dialogs' file names, the caption and the files on disk. A test first queues on
 * ModalUser what the user will answer, in the order the boxes come up, then clicks; afterwards
 * seen() holds the boxes in that same order, file dialogs included. Each test starts with a new
 * window and an empty temporary folder as the current one. The tests of closing drop that window
 * and let RunEditor build its own, because they need the editor's event loop to end.
 */
#include "app/FailureReports.h"
#include "app/Startup.h"
#include "script/IntlSettings.h"
#include "tests/support/EditorWindow.h"
#include "tests/support/FixedClock.h"
#include "tests/support/ModalUser.h"
#include "tests/support/TestFiles.h"
#include "ui/Unit1.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QListView>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// What a new window's text holds before anything is loaded or typed. It ends in a line break,
// which decides how a save adds its stamp.
const QByteArray kInitialText = "; Created using DV-Script Editor 1.0\r\n";
// The fixed clock and regional settings below give exactly this line.
const QByteArray kStamp = "; modified 22.12.2026, um 09:05:07";
// The caption until a load succeeds; neither a save nor a failed load changes it.
const QString kDesignCaption = QStringLiteral("Dorvale - Script Editor v1.0");

QString errorText(const QString &path, const char *what)
{
    // Both places are filled in one call, so a "%2" inside the path would stay as it is. The verb
    // comes in as UTF-8 because of its umlauts.
    return QStringLiteral("Kann Datei %1 nicht %2.").arg(path, QString::fromUtf8(what));
}

void typeAtEnd(TMemo *memo, const char *text)
{
    memo->setFocus();
    // Ctrl+End goes to the end of the whole text, where End alone would stop at the end of the
    // line.
    QTest::keyClick(memo, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(memo, text);
}

} // namespace

class TestCommands : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The slashes of the pattern give way to the separator, so the date reads 22.12.2026; the
        // leading zero and the 24-hour clock give 09:05:07. kStamp depends on these four values
        // and on m_clock.
        m_settings.shortDate = "dd/mm/yyyy";
        m_settings.dateSeparator = '.';
        m_settings.leadingZero = 1;
        m_settings.clock24 = 1;
        InstallErrorGuard();
        // Kept because init() moves the process into a temporary folder, which cleanup() has to
        // leave again.
        m_startFolder = QDir::currentPath();
    }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        // Names typed without a folder, such as "first.scr", then land in the temporary folder,
        // and the file dialogs start there.
        QVERIFY(QDir::setCurrent(m_dir->path()));
        m_user = std::make_unique<ModalUser>();
        m_form = newEditorWindow(m_clock, m_settings);
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    }

    void cleanup()
    {
        // There is no user to ask if init() stopped before making one.
        if (m_user)
            QVERIFY2(m_user->problems().isEmpty(), qPrintable(m_user->problems()));
        m_form.reset();
        m_user.reset();
        // The process leaves the temporary folder before the folder is removed.
        QDir::setCurrent(m_startFolder);
        m_dir.reset();
    }

    // Load

    void loadTakesTheFileAndItsPath()
    {
        const QString path = m_dir->filePath("welcome.scr");
        // One ending of each kind: a lone LF, a lone CR and a CRLF. The memo holds CRLF for all
        // three, while the bytes E4, FF and 01 come through unchanged.
        QVERIFY(writeTestFile(path, "G 1 1\nD Hallo\rC 1 7\r\n\xE4\xFF\x01"));

        m_user->typesFileName(path);
        m_form->BitBtn2->click();

        const ModalUser::Seen &dialog = m_user->seen().value(0);
        QVERIFY(dialog.fileDialog);
        QCOMPARE(dialog.text, QStringLiteral("*.scr"));
        QCOMPARE(dialog.nameFilter, QStringLiteral("Scriptdateien (*.scr)"));
        QCOMPARE(dialog.folder, QDir::currentPath());
        QCOMPARE(m_form->Memo1->text(), QByteArray("G 1 1\r\nD Hallo\r\nC 1 7\r\n\xE4\xFF\x01"));
        QVERIFY(!m_form->Memo1->isModified());
        QCOMPARE(m_form->windowTitle(), "Script Editor - " + path);
        QCOMPARE(m_form->OpenDialog1->FileName, path);
        QCOMPARE(m_form->SaveDialog1->FileName, path);

        // The next Load proposes the wildcard again, not the loaded file.
        m_user->cancelsFileDialog();
        m_form->BitBtn2->click();
        QCOMPARE(m_user->seen().value(1).text, QStringLiteral("*.scr"));
        // Opening the dialog puts the wildcard back even though the user cancels, while the save
        // dialog keeps the loaded path.
        QCOMPARE(m_form->OpenDialog1->FileName, QStringLiteral("*.scr"));
        QCOMPARE(m_form->SaveDialog1->FileName, path);
        QCOMPARE(m_form->windowTitle(), "Script Editor - " + path);
        QCOMPARE(m_form->Memo1->text(), QByteArray("G 1 1\r\nD Hallo\r\nC 1 7\r\n\xE4\xFF\x01"));
    }

    void cancelledLoadChangesNothing()
    {
        m_user->cancelsFileDialog();
        m_form->BitBtn2->click();
        // The file dialog was the one box: cancelling brings up no error.
        QCOMPARE(m_user->seen().size(), 1);
        QCOMPARE(m_form->Memo1->text(), kInitialText);
        QCOMPARE(m_form->windowTitle(), kDesignCaption);
        QCOMPARE(m_form->SaveDialog1->FileName, QStringLiteral("*.scr"));
        QCOMPARE(m_form->OpenDialog1->FileName, QStringLiteral("*.scr"));
    }

    void failedLoad_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message");
        // Empty content means that no file is written. The empty message stands for one that names
        // the path, which is known only once init() has made the row's temporary folder.
        QTest::newRow("missing file") << "missing.scr" << QByteArray() << QString();
        // One byte more than the 32758 that largestLoadSavesWithItsStamps() loads. The limit is on
        // the file's bytes, before line endings grow.
        QTest::newRow("larger than the buffer takes")
            << "large.scr" << QByteArray(32759, 'x')
            << QStringLiteral("Text ist größer als 32 KB.");
    }
    void failedLoad()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        const QString path = m_dir->filePath(name);
        if (!content.isEmpty())
            QVERIFY(writeTestFile(path, content));
        if (message.isEmpty())
            message = errorText(path, "öffnen");
        // Typing first gives the buffer unsaved changes, so the test can tell that a failed load
        // leaves both the text and the modified flag alone.
        typeAtEnd(m_form->Memo1, "edited");
        const QByteArray before = m_form->Memo1->text();

        m_user->typesFileName(path);
        // Closes the error box that follows the file dialog.
        m_user->pressesEnter();
        m_form->BitBtn2->click();

        const ModalUser::Seen &error = m_user->seen().value(1);
        QVERIFY(!error.fileDialog);
        QCOMPARE(error.text, message);
        QCOMPARE(error.caption, QStringLiteral("Dorvale Menu Editor 1.0"));
        QCOMPARE(error.icon, QMessageBox::Critical);
        QCOMPARE(m_form->Memo1->text(), before);
        QVERIFY(m_form->Memo1->isModified());
        QCOMPARE(m_form->windowTitle(), kDesignCaption);
        // The save path was taken over before the read failed: Save proposes it.
        QCOMPARE(m_form->SaveDialog1->FileName, path);
        m_user->cancelsFileDialog();
        m_form->BitBtn1->click();
        QCOMPARE(m_user->seen().value(2).text, path);
    }

    void loadingTheBuffersOwnTextStillTakesThePath()
    {
        // With a file equal to the buffer the text cannot show that the load took place; the
        // caption and the save path do.
        const QString path = m_dir->filePath("same.scr");
        QVERIFY(writeTestFile(path, kInitialText));
        m_user->typesFileName(path);
        m_form->BitBtn2->click();
        QCOMPARE(m_form->Memo1->text(), kInitialText);
        QCOMPARE(m_form->windowTitle(), "Script Editor - " + path);
        QCOMPARE(m_form->SaveDialog1->FileName, path);
    }

    void nameWithoutExtensionIsLookedForAsTXT()
    {
        QVERIFY(writeTestFile(m_dir->filePath("notes.TXT"), "D found\r\n"));
        // A decoy: the dialog's filter is *.scr, yet a name without an extension must lead to the
        // .TXT file.
        QVERIFY(writeTestFile(m_dir->filePath("notes.scr"), "D wrong\r\n"));
        m_user->typesFileName(QStringLiteral("notes"));
        m_form->BitBtn2->click();
        QCOMPARE(m_form->Memo1->text(), QByteArray("D found\r\n"));
        QCOMPARE(m_form->OpenDialog1->FileName, m_dir->filePath("notes.TXT"));
    }

    void typedWildcardFiltersTheListAndTheDialogStaysOpen()
    {
        QVERIFY(writeTestFile(m_dir->filePath("sub/menu.scr"), "D menu\r\n"));
        QVERIFY(writeTestFile(m_dir->filePath("sub/notes.TXT"), "D notes\r\n"));
        QStringList listed;
        bool stayedOpen = false;
        QString folder;
        QString fileTypes;
        // Runs while the dialog is open. What it finds is copied into the locals outside, as the
        // dialog is finished by the time click() returns.
        m_user->expectDialog([&](QFileDialog *dialog) {
            ModalUser::enter(dialog, QStringLiteral("sub/*.TXT"));
            stayedOpen = dialog->isVisible();
            folder = dialog->directory().absolutePath();
            // fileTypeCombo and listView are object names inside Qt's own file dialog, so this
            // test needs that dialog and not a native one.
            fileTypes =
                dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"))->currentText();
            auto *list = dialog->findChild<QListView *>(QStringLiteral("listView"));
            const auto names = [list] {
                QStringList shown;
                // The model holds a tree of folders, so rows are counted below the list's root
                // index, the folder on show.
                for (int row = 0; row < list->model()->rowCount(list->rootIndex()); ++row)
                    shown << list->model()->index(row, 0, list->rootIndex()).data().toString();
                return shown;
            };
            // The file system model reads folders in the background, so the list may need a moment
            // to show the filtered names.
            QTRY_COMPARE(names(), QStringList{"notes.TXT"});
            listed = names();
            // The name has no folder: the dialog moved into "sub" with the wildcard and looks for
            // it there.
            ModalUser::enter(dialog, QStringLiteral("notes.TXT"));
        });
        m_form->BitBtn2->click();
        QVERIFY(stayedOpen);
        QCOMPARE(folder, m_dir->filePath("sub"));
        QCOMPARE(fileTypes, QStringLiteral("Scriptdateien (*.scr)"));
        QCOMPARE(listed, QStringList{"notes.TXT"});
        QCOMPARE(m_form->Memo1->text(), QByteArray("D notes\r\n"));
    }

    void dialogIsPlacedAndModalAndStartsInTheLastFolder()
    {
        const QString path = m_dir->filePath("sub/inner.scr");
        QVERIFY(writeTestFile(path, "D inner\r\n"));
        m_user->typesFileName(path);
        m_form->BitBtn2->click();
        // An accepted load makes the file's folder the current one, which is where the save dialog
        // below starts.
        QCOMPARE(QDir::currentPath(), m_dir->filePath("sub"));

        m_user->cancelsFileDialog();
        m_form->BitBtn1->click();
        for (const ModalUser::Seen &dialog : m_user->seen()) {
            QCOMPARE(dialog.modality, Qt::ApplicationModal);
            // The dialog is centred across the screen and has a third of the free height above it.
            // On a screen of 1000 x 800, a dialog of 600 x 500 stands 200 from the left and 100
            // from the top. One larger than the screen starts at its edge, never beyond it.
            // Positions are taken relative to the screen's own origin, which need not be 0,0.
            const int freeWidth = dialog.screen.width() - dialog.frame.width();
            const int freeHeight = dialog.screen.height() - dialog.frame.height();
            QCOMPARE(dialog.frame.x() - dialog.screen.x(), std::max(0, freeWidth / 2));
            QCOMPARE(dialog.frame.y() - dialog.screen.y(), std::max(0, freeHeight / 3));
        }
        QCOMPARE(m_user->seen().value(0).folder, m_dir->path());
        QCOMPARE(m_user->seen().value(1).folder, m_dir->filePath("sub"));
        QCOMPARE(m_user->seen().value(1).text, path);
    }

    // Save

    void saveAppendsOneStampPerSave()
    {
        m_user->typesFileName(QStringLiteral("first.scr"));
        m_form->BitBtn1->click();
        const QString path = m_dir->filePath("first.scr");
        QCOMPARE(m_user->seen().value(0).text, QStringLiteral("*.scr"));
        // The text ended in a line break, so the stamp fills the empty last line and gets a break
        // after it. Where the last line has text, the break goes before the stamp and none
        // follows; saveReplacesTheLoadedFileWithoutAsking() shows that case.
        QCOMPARE(readFile(path), kInitialText + kStamp + "\r\n");
        QCOMPARE(m_form->Memo1->text(), kInitialText + kStamp + "\r\n");
        // A save does not clear the modified flag, so closing afterwards still asks;
        // closeAfterSaveAsksAgain() relies on it.
        QVERIFY(m_form->Memo1->isModified());
        QCOMPARE(m_form->SaveDialog1->FileName, path);
        // A save leaves the load dialog's name and the caption alone.
        QCOMPARE(m_form->OpenDialog1->FileName, QStringLiteral("*.scr"));
        QCOMPARE(m_form->windowTitle(), kDesignCaption);

        m_user->acceptsProposal();
        m_form->BitBtn1->click();
        QCOMPARE(m_user->seen().value(1).text, path);
        QCOMPARE(readFile(path), kInitialText + kStamp + "\r\n" + kStamp + "\r\n");
    }

    // The largest file a load takes doubles in the buffer; its stamp lines
    // still go in past the typing capacity, and typing adds nothing more.
    void largestLoadSavesWithItsStamps()
    {
        const QString path = m_dir->filePath("largest.scr");
        // Each LF grows to CRLF, so 32758 bytes become 65516 in the buffer. A stamp is 34
        // characters and its line break 2, which makes 65552 after the first save and 65588 after
        // the second.
        QVERIFY(writeTestFile(path, QByteArray(32758, '\n')));
        m_user->typesFileName(path);
        m_form->BitBtn2->click();
        const QByteArray loaded = QByteArray("\r\n").repeated(32758);
        QCOMPARE(m_form->Memo1->text(), loaded);

        m_user->acceptsProposal();
        m_form->BitBtn1->click();
        QCOMPARE(readFile(path), loaded + kStamp + "\r\n");
        m_user->acceptsProposal();
        m_form->BitBtn1->click();
        QCOMPARE(readFile(path), loaded + kStamp + "\r\n" + kStamp + "\r\n");

        // The buffer is past its typing capacity by now: the letter and the Return are both
        // dropped, but deleting still works. Backspace takes the CR and the LF together, as one
        // line break.
        typeAtEnd(m_form->Memo1, "x");
        QTest::keyClick(m_form->Memo1, Qt::Key_Return);
        QCOMPARE(m_form->Memo1->text(), loaded + kStamp + "\r\n" + kStamp + "\r\n");
        QTest::keyClick(m_form->Memo1, Qt::Key_Backspace);
        QCOMPARE(m_form->Memo1->text(), loaded + kStamp + "\r\n" + kStamp);
    }

    void saveReplacesTheLoadedFileWithoutAsking()
    {
        const QString loaded = m_dir->filePath("loaded.scr");
        QVERIFY(writeTestFile(loaded, "D old\n"));
        m_user->typesFileName(loaded);
        m_form->BitBtn2->click();
        typeAtEnd(m_form->Memo1, "!");

        m_user->acceptsProposal();
        m_form->BitBtn1->click();
        QCOMPARE(m_user->seen().value(1).text, loaded);
        // "D old" and its break were loaded and "!" typed on the last line, so the stamp needs a
        // break before it and has none after it.
        QCOMPARE(readFile(loaded), QByteArray("D old\r\n!\r\n") + kStamp);

        // Another name: the caption still names the loaded file.
        const QString other = m_dir->filePath("other.scr");
        m_user->typesFileName(other);
        m_form->BitBtn1->click();
        // The buffer now ends in the first stamp, without a break, so the second is again set off
        // by one in front.
        QCOMPARE(readFile(other), QByteArray("D old\r\n!\r\n") + kStamp + "\r\n" + kStamp);
        QCOMPARE(m_form->windowTitle(), "Script Editor - " + loaded);
        QCOMPARE(m_form->OpenDialog1->FileName, loaded);
        QCOMPARE(m_form->SaveDialog1->FileName, other);
    }

    void cancelledSaveAppendsAndWritesNothing()
    {
        m_user->cancelsFileDialog();
        m_form->BitBtn1->click();
        QCOMPARE(m_user->seen().size(), 1);
        QCOMPARE(m_form->Memo1->text(), kInitialText);
        // The stamp goes in only once the dialog is accepted, so a cancelled save leaves even the
        // modified flag clear.
        QVERIFY(!m_form->Memo1->isModified());
        // Folders are listed too, so nothing of either kind may have been made.
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList());
        QCOMPARE(m_form->SaveDialog1->FileName, QStringLiteral("*.scr"));
    }

    void nameWithoutExtensionIsSavedAsTXT()
    {
        m_user->typesFileName(QStringLiteral("plain"));
        m_form->BitBtn1->click();
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{"plain.TXT"});
        QCOMPARE(readFile(m_dir->filePath("plain.TXT")), kInitialText + kStamp + "\r\n");
        // The name is kept with its folder and extension, as the next save will propose it.
        QCOMPARE(m_form->SaveDialog1->FileName, m_dir->filePath("plain.TXT"));
    }

    void saveIntoAMissingFolderKeepsTheStamp()
    {
        const QString path = m_dir->filePath("nowhere/x.scr");
        m_user->typesFileName(path);
        m_user->pressesEnter();
        m_form->BitBtn1->click();
        QCOMPARE(m_user->seen().value(1).text, errorText(path, "erstellen"));
        QCOMPARE(m_user->seen().value(1).icon, QMessageBox::Critical);
        // The stamp enters the buffer before the file is created, and a failure does not take it
        // out again. The retry below therefore adds a second one.
        QCOMPARE(m_form->Memo1->text(), kInitialText + kStamp + "\r\n");
        QCOMPARE(m_form->SaveDialog1->FileName, path);

        m_user->acceptsProposal();
        m_user->pressesEnter();
        m_form->BitBtn1->click();
        QCOMPARE(m_user->seen().value(2).text, path);
        QCOMPARE(m_user->seen().value(3).text, errorText(path, "erstellen"));
        QCOMPARE(m_form->Memo1->text(), kInitialText + kStamp + "\r\n" + kStamp + "\r\n");
        // A save does not make the missing folder.
        QVERIFY(!QFileInfo::exists(m_dir->filePath("nowhere")));
        QCOMPARE(m_form->windowTitle(), kDesignCaption);
    }

    void longPathsStayWhole()
    {
        // The folder and file name come to 111 characters by themselves, so the path exceeds the
        // 79 checked below wherever the temporary folder lies.
        const QString path =
            m_dir->filePath(QString(70, u'd') + "/a script with a long name of its own.scr");
        QVERIFY(path.size() > 79);
        QVERIFY(writeTestFile(path, "D long\r\n"));
        m_user->typesFileName(path);
        m_form->BitBtn2->click();
        QCOMPARE(m_form->windowTitle(), "Script Editor - " + path);
        QCOMPARE(m_form->SaveDialog1->FileName, path);

        m_user->acceptsProposal();
        m_form->BitBtn1->click();
        QCOMPARE(m_user->seen().value(1).text, path);
        QCOMPARE(readFile(path), QByteArray("D long\r\n") + kStamp + "\r\n");
        // A shortened name would show up as a second file beside the loaded one.
        QCOMPARE(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files),
                 QStringList{QFileInfo(path).fileName()});
    }

    // Close

    void close_data()
    {
        // Empty values carry meaning: no answer means that no question is expected, Yes without a
        // name cancels the save dialog, and empty bytes mean that the folder must hold no file.
        QTest::addColumn<bool>("modify");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("saveAs");
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("not modified: no question") << false << ""
                                                   << "" << QByteArray();
        QTest::newRow("No: changes lost") << true << "No"
                                          << "" << QByteArray();
        // Cancelling the save dialog does not hold the window open: close() is called once and the
        // editor still ends, with the typed text unsaved. A save that fails does keep it open, as
        // failedSaveOnCloseKeepsTheWindowOpen() shows.
        QTest::newRow("Yes, dialog cancelled") << true << "Yes"
                                               << "" << QByteArray();
        // "typed" leaves the last line without a break, so one goes in before the stamp.
        QTest::newRow("Yes, saved") << true << "Yes"
                                    << "closed.scr" << kInitialText + "typed\r\n" + kStamp;
    }
    void close()
    {
        QFETCH(bool, modify);
        QFETCH(QString, answer);
        QFETCH(QString, saveAs);
        QFETCH(QByteArray, written);
        // RunEditor makes a window of its own, and Form1 below is that one, not the one from
        // init().
        m_form.reset();

        // Fires once RunEditor's event loop runs, when the window exists. The captured locals stay
        // alive, since RunEditor returns before this function does.
        QTimer::singleShot(0, [&] {
            if (modify)
                typeAtEnd(Form1->Memo1, "typed");
            // Enter presses the default button, which the checks below show to be Yes.
            if (answer == "Yes")
                m_user->pressesEnter();
            else if (answer == "No")
                m_user->clicks(QMessageBox::No);
            if (answer == "Yes" && saveAs.isEmpty())
                m_user->cancelsFileDialog();
            else if (answer == "Yes")
                m_user->typesFileName(saveAs);
            Form1->close();
        });
        // Returns once the window has closed, so reaching the checks below already shows that
        // close() was not refused.
        QCOMPARE(RunEditor(*qApp, windowWithTheseSettings()), 0);

        if (!answer.isEmpty()) {
            const ModalUser::Seen &question = m_user->seen().value(0);
            QCOMPARE(question.text, QStringLiteral("Save now?"));
            QCOMPARE(question.caption,
                     QStringLiteral("quorren error - gabbagabbahey! did you modify it?"));
            QCOMPARE(question.buttons, QMessageBox::Yes | QMessageBox::No);
            QCOMPARE(question.defaultButton, QMessageBox::Yes);
            QCOMPARE(question.icon, QMessageBox::NoIcon);
        }
        const QStringList files = QDir(m_dir->path()).entryList(QDir::Files);
        if (written.isEmpty()) {
            QCOMPARE(files, QStringList());
        } else {
            QCOMPARE(files, QStringList{saveAs});
            QCOMPARE(readFile(m_dir->filePath(saveAs)), written);
        }
    }

    void failedSaveOnCloseKeepsTheWindowOpen()
    {
        m_form.reset();
        const QString path = m_dir->filePath("nowhere/x.scr");
        bool openAfterFailure = false;
        QByteArray textAfterFailure;
        QTimer::singleShot(0, [&] {
            typeAtEnd(Form1->Memo1, "typed");
            // Three boxes follow the close: Enter says Yes to the question, the path goes to the
            // save dialog, and the second Enter closes the error box.
            m_user->pressesEnter();
            m_user->typesFileName(path);
            m_user->pressesEnter();
            Form1->close();
            // Read inside the loop, straight after close() returns: by the time RunEditor is done
            // the window has closed in any case.
            openAfterFailure = Form1->isVisible();
            textAfterFailure = Form1->Memo1->text();
            // A second close asks again.
            m_user->clicks(QMessageBox::No);
            // The unsaved text brings the question up again, and No lets the editor end. Without
            // this second close RunEditor would not return.
            Form1->close();
        });
        QCOMPARE(RunEditor(*qApp, windowWithTheseSettings()), 0);
        QVERIFY(openAfterFailure);
        QCOMPARE(textAfterFailure, kInitialText + "typed\r\n" + kStamp);
        // Boxes 0 and 1 were the question and the save dialog, 2 is the error and 3 the question
        // of the second close.
        QCOMPARE(m_user->seen().value(2).text, errorText(path, "erstellen"));
        QCOMPARE(m_user->seen().value(3).text, QStringLiteral("Save now?"));
    }

    void closeAfterSaveAsksAgain()
    {
        m_form.reset();
        const QString path = m_dir->filePath("again.scr");
        QTimer::singleShot(0, [&] {
            m_user->typesFileName(path);
            Form1->BitBtn1->click();
            // The question comes although the text was just saved; Enter says Yes, and the save
            // dialog then proposes the path of the first save.
            m_user->pressesEnter();
            m_user->acceptsProposal();
            Form1->close();
        });
        QCOMPARE(RunEditor(*qApp, windowWithTheseSettings()), 0);
        QCOMPARE(m_user->seen().value(1).text, QStringLiteral("Save now?"));
        QCOMPARE(m_user->seen().value(2).text, path);
        // One stamp from the button and one from the save on closing.
        QCOMPARE(readFile(path), kInitialText + kStamp + "\r\n" + kStamp + "\r\n");
    }

    void closeRightAfterLoadAsksNothing()
    {
        m_form.reset();
        const QString path = m_dir->filePath("quiet.scr");
        QVERIFY(writeTestFile(path, "D quiet\r\n"));
        QTimer::singleShot(0, [&] {
            m_user->typesFileName(path);
            Form1->BitBtn2->click();
            Form1->close();
        });
        QCOMPARE(RunEditor(*qApp, windowWithTheseSettings()), 0);
        // The load dialog is the one box seen: a load clears the modified flag, so closing has
        // nothing to ask.
        QCOMPARE(m_user->seen().size(), 1);
        QCOMPARE(readFile(path), QByteArray("D quiet\r\n"));
    }

private:
    // The window start-up builds, with this test's settings in place of the profile's.
    MainWindowFactory windowWithTheseSettings()
    {
        // The settings that start-up passes in are ignored; with the machine's own, the stamp
        // would not match kStamp.
        return [this](const TIntlSettings &) { return newEditorWindow(m_clock, m_settings); };
    }

    QString m_startFolder;
    // Hour, minute and second have one digit each, so a missing leading zero would show in the
    // stamp.
    FixedClock m_clock{QDate(2026, 12, 22), QTime(9, 5, 7)};
    TIntlSettings m_settings;
    // Members are destroyed in reverse order, so if cleanup() stops early the window still goes
    // before the user and the folder, and before the clock and settings it was built with.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ModalUser> m_user;
    std::unique_ptr<TForm1> m_form;
};

// Makes the one QApplication of the run, which the tests of closing hand to RunEditor as qApp.
QTEST_MAIN(TestCommands)
#include "tst_commands.moc"
