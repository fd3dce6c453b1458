/*
 * Runs the editor in this process with a file named on its command line and compares what the
 * window then holds with what Load would leave. Each row goes through ParseCommandLine, then
 * RunEditor, whose last argument is called once the window is up and loads the file. A polling
 * timer waits for the load and its box to end, copies the window's state and closes it, which lets
 * RunEditor return. The answers for the boxes must be queued beforehand, because a box blocks the
 * load until it is answered.
 */
#include "app/CommandLine.h"
#include "app/Startup.h"
#include "script/IntlSettings.h"
#include "script/ScriptBuffer.h"
#include "tests/support/EditorWindow.h"
#include "tests/support/FixedClock.h"
#include "tests/support/ModalUser.h"
#include "tests/support/NamedFiles.h"
#include "tests/support/TestFiles.h"
#include "ui/Unit1.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

// A file named at start-up: the window comes up as always, then the file loads as
// a confirmed Load would, with Load's failures in Load's error box.
namespace {

// The text a new window starts with; a failed load must leave it untouched.
const QByteArray kInitialText = "; Created using DV-Script Editor 1.0\r\n";
const QString kDesignCaption = QStringLiteral("Dorvale - Script Editor v1.0");

} // namespace

class TestStartFile : public QObject
{
    Q_OBJECT

private slots:
    // An empty configuration folder, set before the first window is built, keeps the user's own
    // settings out of the results.
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        qputenv("XDG_CONFIG_HOME", m_home.path().toLocal8Bit());
    }

    void loadsAsLoadDoes_data()
    {
        QTest::addColumn<Named>("named");
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("box");
        // The %1 stays in the table, since the folder exists only once the row runs; filled() then
        // puts the path in.
        const QString cannotOpen = QStringLiteral("Kann Datei %1 nicht öffnen.");
        QTest::newRow("script, full path") << Named::Script << "%1/route.scr" << QString();
        QTest::newRow("script, relative path") << Named::Script << "route.scr" << QString();
        QTest::newRow("script, file URI") << Named::Script << "file://%1/route.scr" << QString();
        QTest::newRow("missing file") << Named::Missing << "route.scr" << cannotOpen;
        QTest::newRow("over the limit")
            << Named::TooLarge << "route.scr" << QStringLiteral("Text ist größer als 32 KB.");
        QTest::newRow("folder") << Named::Folder << "route.scr" << cannotOpen;
        // A plain blocking open of a FIFO for reading waits until a writer comes. The row expects
        // an error box instead of a start that hangs.
        QTest::newRow("FIFO, no writer") << Named::Fifo << "route.scr" << cannotOpen;
    }
    void loadsAsLoadDoes()
    {
        QFETCH(Named, named);
        QFETCH(QString, argument);
        QFETCH(QString, box);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString path = folder.filePath(QStringLiteral("route.scr"));
        // The first line ends in LF and the second in CRLF; after the load both must end in CRLF.
        QVERIFY(makeNamed(named, path, "G 1 1\nD Hallo\r\n"));
        if (QTest::currentTestFailed())
            return;

        // The second argument is the folder a relative name is resolved against. All the argument
        // forms must come out as the same full path.
        const CommandLine line =
            ParseCommandLine({kProgramName, filled(argument, folder.path())}, folder.path());
        QCOMPARE(line.action, CommandLine::Start);
        QCOMPARE(line.file, path);

        ModalUser user;
        if (!box.isEmpty())
            user.clicks(QMessageBox::Ok);
        bool shownBeforeLoading = false;
        bool loaded = false;
        QByteArray text;
        QString caption, openPath, savePath;
        bool modified = true;
        // Closes once the load, and its box if any, are over.
        QTimer closer;
        closer.setInterval(10);
        // The flag is set before the load begins, so ticks also arrive while the error box runs
        // its own event loop; the modal check holds them back. The state is copied here because
        // the window is about to close.
        connect(&closer, &QTimer::timeout, [&] {
            if (!loaded || QApplication::activeModalWidget())
                return;
            closer.stop();
            text = Form1->Memo1->text();
            caption = Form1->windowTitle();
            openPath = Form1->OpenDialog1->FileName;
            savePath = Form1->SaveDialog1->FileName;
            modified = Form1->Memo1->isModified();
            Form1->close();
        });
        closer.start();
        const int code = RunEditor(*qApp, editorWindowOn(m_clock), [&] {
            shownBeforeLoading = Form1->isVisible();
            loaded = true;
            Form1->loadNamedFile(line.file);
        });
        QCOMPARE(code, 0);
        QVERIFY(shownBeforeLoading);
        QVERIFY2(user.problems().isEmpty(), qPrintable(user.problems()));
        // Both dialogs hold the path after a failed load too, so a later Save proposes the name
        // that was asked for.
        QCOMPARE(openPath, path);
        QCOMPARE(savePath, path);
        QVERIFY(!modified);
        if (box.isEmpty()) {
            QCOMPARE(user.seen().size(), 0);
            QCOMPARE(caption, "Script Editor - " + path);
            QCOMPARE(text, QByteArray("G 1 1\r\nD Hallo\r\n"));
        } else {
            QCOMPARE(user.seen().size(), 1);
            QCOMPARE(user.seen().value(0).text, filled(box, path));
            QCOMPARE(user.seen().value(0).caption, QStringLiteral("Dorvale Menu Editor 1.0"));
            QCOMPARE(user.seen().value(0).icon, QMessageBox::Critical);
            QCOMPARE(caption, kDesignCaption);
            QCOMPARE(text, kInitialText);
        }
    }

    // A name that is not there yet: the box says so, and Save then makes it.
    void newNameIsWhereSaveWrites()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString path = folder.filePath(QStringLiteral("neu.scr"));
        ModalUser user;
        // Answers in the order the boxes come up: Ok for the load error, the proposed name in the
        // save dialog, No for the box that follows.
        user.clicks(QMessageBox::Ok);
        user.acceptsProposal();
        user.clicks(QMessageBox::No);
        bool loaded = false;
        QTimer saver;
        saver.setInterval(10);
        connect(&saver, &QTimer::timeout, [&] {
            if (!loaded || QApplication::activeModalWidget())
                return;
            // Stopped before the click, because the save dialog runs an event loop in which the
            // timer would go on firing. The click returns only when the dialog is done, so the
            // close comes after the save.
            saver.stop();
            Form1->BitBtn1->click();
            Form1->close();
        });
        saver.start();
        const int code = RunEditor(*qApp, editorWindowOn(m_clock), [&] {
            loaded = true;
            Form1->loadNamedFile(path);
        });
        QCOMPARE(code, 0);
        QVERIFY2(user.problems().isEmpty(), qPrintable(user.problems()));
        QCOMPARE(user.seen().size(), 3);
        QCOMPARE(user.seen().value(0).text,
                 QStringLiteral("Kann Datei %1 nicht öffnen.").arg(path));
        QVERIFY(user.seen().value(1).fileDialog);
        QCOMPARE(user.seen().value(1).text, path);
        // The stamp follows from the fixed clock: 7 March 1997, 14:05:09 becomes 3/7/97 and
        // 2:05:09 pm.
        QCOMPARE(readFile(path), kInitialText + "; modified 3/7/97, um 2:05:09 pm\r\n");
    }

private:
    QTemporaryDir m_home;
    FixedClock m_clock{QDate(1997, 3, 7), QTime(14, 5, 9)};
};

QTEST_MAIN(TestStartFile)
#include "tst_startfile.moc"
