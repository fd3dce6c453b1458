/*
 * Checks how the editor starts, fails and ends: the settings its window is built with, the exit
 * code, and the text of the boxes for fatal errors and for errors in a handler. Most tests call
 * RunEditor in this process with a builder for the window, which may throw, and act on the window
 * from a zero timer that fires once the event loop runs. Queued answers close the boxes, and what
 * they showed is compared after RunEditor has returned. Starts without a display or platform
 * plugin need a process of their own, so they run the real program and read its standard error.
 */
#include "app/ApplicationTitle.h"
#include "app/FailureReports.h"
#include "app/Startup.h"
#include "components/HandlerGuard.h"
#include "script/IntlSettings.h"
#include "script/ScriptError.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/EditorWindow.h"
#include "tests/support/FixedClock.h"
#include "tests/support/ModalUser.h"
#include "tests/support/TestFiles.h"
#include "ui/Unit1.h"

#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <new>
#include <stdexcept>

namespace dorvale_test {
// A failure of a foreign library with a long type name.
struct AFailureWithAVeryLongTypeName : std::runtime_error
{
    // With its namespace the name is longer than the 31 characters a box shows, so the row can see
    // where it is cut.
    AFailureWithAVeryLongTypeName() : std::runtime_error("lang") {}
};
} // namespace dorvale_test

// A row's failure, raised where the row's test needs it.
using Raise = std::function<void()>;
// Lets a test table store the function: addColumn and QFETCH work only with types known to the
// meta-object system.
Q_DECLARE_METATYPE(Raise)

namespace {

// The template keeps the exact type of the failure, and the throw raises a copy of that type.
// Passed as a std::exception it would be sliced, and the box could no longer name its kind; an int
// could not be passed at all.
template <typename Failure> Raise raise(Failure failure)
{
    return [failure] { throw failure; };
}

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    // Points the settings at an empty folder before the first start, so the user's own profile
    // cannot change a result.
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        qputenv("XDG_CONFIG_HOME", m_home.path().toLocal8Bit());
    }

    // The rows fix where a full stop is added: only after a message that is not empty and does not
    // end in one already.
    void fatalText_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("text");
        QTest::newRow("full stop added")
            << "EFOpenError"
            << "Kann Datei a nicht öffnen"
            << "Exception EFOpenError in\nModul editor bei Unit1.cpp:7 (f).\n"
               "Kann Datei a nicht öffnen.\n";
        QTest::newRow("full stop kept") << "EOutOfMemory"
                                        << "Ende."
                                        << "Exception EOutOfMemory in\nModul editor bei "
                                           "Unit1.cpp:7 (f).\nEnde.\n";
        // No stop is added to nothing; the line of the message stays empty, hence two line breaks
        // at the end.
        QTest::newRow("empty message") << "EReadError"
                                       << ""
                                       << "Exception EReadError in\nModul editor bei "
                                          "Unit1.cpp:7 (f).\n\n";
        // Only the last character counts: a message ending in two stops gets no third, and neither
        // is removed.
        QTest::newRow("doubled stop kept single") << "EWriteError"
                                                  << "kaputt.."
                                                  << "Exception EWriteError in\nModul editor bei "
                                                     "Unit1.cpp:7 (f).\nkaputt..\n";
        // Of 40 letters 31 are left; the message still gets its stop.
        QTest::newRow("kind cut to 31")
            << QString(40, u'E') << "x"
            << "Exception " + QString(31, u'E') + " in\nModul editor bei Unit1.cpp:7 (f).\nx.\n";
    }
    void fatalText()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QFETCH(QString, text);
        QCOMPARE(FatalErrorText(kind, "editor", "Unit1.cpp:7 (f)", message), text);
    }

    // The separator is caught inside the builder, which shows that the profile was read before the
    // window was built.
    void windowIsBuiltWithTheSettingsReadAtStart()
    {
        const QString profile = m_home.filePath("dorvale/profile.ini");
        QVERIFY(writeTestFile(profile, "[intl]\nsDate=-\n"));
        char separator = 0;
        // Queued before the event loop exists, so it fires only once RunEditor has built the
        // window and runs the loop. Without it RunEditor would not return.
        QTimer::singleShot(0, [] { Form1->close(); });
        const int code = RunEditor(*qApp, [&](const TIntlSettings &settings) {
            separator = settings.dateSeparator;
            return newEditorWindow(m_clock, settings);
        });
        // Removed before the comparisons, because a failing one leaves the function at once and
        // the profile would change the dates of later tests.
        QVERIFY(QFile::remove(profile));
        QCOMPARE(code, 0);
        QCOMPARE(separator, '-');
    }

    // The builder makes a whole window and then throws, so the window is destroyed on the way out
    // and never shown. RunEditor must turn the exception into the fatal box and exit code 1.
    void failureWhileBuildingTheWindowEndsWithOne()
    {
        QString caption;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        ModalUser user;
        user.clicks(QMessageBox::Ok);
        bool shown = false;
        const int code = RunEditor(*qApp, [&](const TIntlSettings &) -> std::unique_ptr<TForm> {
            auto form = newEditorWindow(m_clock);
            shown = form->isVisible();
            throw EFOpenError(ErrorText::cannotOpen(QStringLiteral("/no/such.scr")));
        });
        QCOMPARE(code, 1);
        QVERIFY2(user.problems().isEmpty(), qPrintable(user.problems()));
        caption = user.seen().value(0).caption;
        text = user.seen().value(0).text;
        icon = user.seen().value(0).icon;
        QVERIFY(!shown);
        QCOMPARE(caption, QStringLiteral("Anwendungsfehler"));
        QCOMPARE(icon, QMessageBox::Critical);
        const QStringList lines = text.split(u'\n');
        // Three lines of text, each ended by a line break, so the split yields a fourth, empty
        // part.
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines[0], QStringLiteral("Exception EFOpenError in"));
        // The number after the colon is left out of the comparison, as it moves with each edit
        // above the throw.
        QVERIFY2(lines[1].startsWith("Modul tst_startup bei tst_startup.cpp:"),
                 qPrintable(lines[1]));
        QCOMPARE(lines[2], QStringLiteral("Kann Datei /no/such.scr nicht öffnen."));
        QVERIFY(lines[3].isEmpty());
    }

    void closingTheWindowEndsWithZero()
    {
        TForm *window = nullptr;
        QTimer::singleShot(0, [&] {
            QVERIFY(window && window->isVisible());
            window->close();
        });
        const int code = RunEditor(*qApp, [&](const TIntlSettings &settings) {
            auto form = newEditorWindow(m_clock, settings);
            // A borrowed pointer: the window itself goes to RunEditor with the return, and the
            // timer uses the pointer only while RunEditor still runs.
            window = form.get();
            return form;
        });
        QCOMPARE(code, 0);
    }

    void titleIsTheApplicationsNotTheCaption()
    {
        QString iconText;
        QString caption;
        QTimer::singleShot(0, [&] {
            iconText = Form1->windowIconText();
            caption = Form1->windowTitle();
            Form1->close();
        });
        QCOMPARE(RunEditor(*qApp, editorWindowOn(m_clock)), 0);
        QCOMPARE(iconText, QStringLiteral("Dorvale Menu Editor 1.0"));
        QCOMPARE(caption, QStringLiteral("Dorvale - Script Editor v1.0"));
        // Qt would append a display name to every caption.
        QVERIFY(QGuiApplication::applicationDisplayName() != kApplicationTitle);
        QVERIFY(!QApplication::windowIcon().isNull());
    }

    // Failures that are not the editor's own type. Memory failures get the editor's name and text
    // for them; other exceptions show their C++ type and their own message.
    void foreignFailureShowsItsKind_data()
    {
        QTest::addColumn<Raise>("failure");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        const QString outOfMemory = QStringLiteral("Speicher reicht nicht aus.");
        QTest::newRow("out of memory") << raise(std::bad_alloc()) << "EOutOfMemory" << outOfMemory;
        // std::bad_array_new_length derives from std::bad_alloc, so it is to show the same box.
        QTest::newRow("array too long for memory")
            << raise(std::bad_array_new_length()) << "EOutOfMemory" << outOfMemory;
        QTest::newRow("standard failure")
            << raise(std::runtime_error("kaputt")) << "std::runtime_error"
            << "kaputt.";
        QTest::newRow("its own stop kept single")
            << raise(std::runtime_error("kaputt.")) << "std::runtime_error"
            << "kaputt.";
        // The namespace and its colons take 14 characters, which leaves 17 for the name:
        // AFailureWithAVery.
        QTest::newRow("long name cut to 31") << raise(dorvale_test::AFailureWithAVeryLongTypeName())
                                             << "dorvale_test::AFailureWithAVery"
                                             << "lang.";
        // A thrown int has a type to name but no message to show, so a fixed text takes its place.
        QTest::newRow("not an exception") << raise(42) << "int"
                                          << "Unbekannter Fehler.";
    }
    void foreignFailureShowsItsKind()
    {
        QFETCH(Raise, failure);
        QFETCH(QString, kind);
        QFETCH(QString, message);
        ModalUser user;
        user.clicks(QMessageBox::Ok);
        // The failure leaves the builder before the return, which is there only to give the lambda
        // a value to return.
        const int code = RunEditor(*qApp, [&](const TIntlSettings &) -> std::unique_ptr<TForm> {
            failure();
            return nullptr;
        });
        QCOMPARE(code, 1);
        QVERIFY2(user.problems().isEmpty(), qPrintable(user.problems()));
        QCOMPARE(user.seen().value(0).caption, QStringLiteral("Anwendungsfehler"));
        const QStringList lines = user.seen().value(0).text.split(u'\n');
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines[0], QStringLiteral("Exception %1 in").arg(kind));
        QCOMPARE(lines[2], message);
    }

    // The error box ends its message as the fatal box does: one stop, never two.
    void handlerFailureShowsOneStop_data()
    {
        QTest::addColumn<Raise>("failure");
        QTest::addColumn<QString>("text");
        QTest::newRow("own failure") << raise(EFCreateError(ErrorText::cannotCreate("/ro/x.scr")))
                                     << "Kann Datei /ro/x.scr nicht erstellen.";
        QTest::newRow("foreign failure") << raise(std::runtime_error("kaputt")) << "kaputt.";
        QTest::newRow("its own stop kept single")
            << raise(std::runtime_error("kaputt.")) << "kaputt.";
        QTest::newRow("out of memory") << raise(std::bad_alloc()) << "Speicher reicht nicht aus.";
        QTest::newRow("not an exception") << raise(42) << "Unbekannter Fehler.";
    }
    // Puts the failure into a button's handler. The click is delivered directly and returns only
    // after the box has been answered, so the close that follows finds no box open.
    void handlerFailureShowsOneStop()
    {
        QFETCH(Raise, failure);
        QFETCH(QString, text);
        ModalUser user;
        user.clicks(QMessageBox::Ok);
        QTimer::singleShot(0, [&] {
            Form1->BitBtn1->OnClick = [&](QObject *) { failure(); };
            QTest::mouseClick(Form1->BitBtn1, Qt::LeftButton);
            Form1->close();
        });
        // Exit code 0, unlike a failure while the window is built: an error in a handler does not
        // end the program.
        QCOMPARE(RunEditor(*qApp, editorWindowOn(m_clock)), 0);
        QVERIFY2(user.problems().isEmpty(), qPrintable(user.problems()));
        QCOMPARE(user.seen().value(0).caption, kApplicationTitle);
        QCOMPARE(user.seen().value(0).text, text);
    }

    // Two failures need two queued answers. The second click comes from a fresh event, so it shows
    // that the event loop itself survived the first failure.
    void failureInAHandlerIsShownAndTheApplicationGoesOn()
    {
        ModalUser user;
        user.clicks(QMessageBox::Ok);
        user.clicks(QMessageBox::Ok);
        int runs = 0;
        bool usableAfter = false;
        QTimer::singleShot(0, [&] {
            Form1->BitBtn1->OnClick = [&](QObject *) {
                ++runs;
                throw EFCreateError(ErrorText::cannotCreate(QStringLiteral("/ro/x.scr")));
            };
            QTest::mouseClick(Form1->BitBtn1, Qt::LeftButton);
            // A later event finds the window usable: the same button fails once more.
            QTimer::singleShot(0, [&] {
                // Read after the first box has gone, since this timer is queued only once the
                // first click has returned. A window left disabled by the modal box would show
                // here.
                usableAfter = Form1->isVisible() && Form1->isEnabled();
                QTest::mouseClick(Form1->BitBtn1, Qt::LeftButton);
                Form1->close();
            });
        });
        QCOMPARE(RunEditor(*qApp, editorWindowOn(m_clock)), 0);
        QCOMPARE(runs, 2);
        QVERIFY(usableAfter);
        QVERIFY2(user.problems().isEmpty(), qPrintable(user.problems()));
        QCOMPARE(user.seen().size(), 2);
        const ModalUser::Seen box = user.seen().value(0);
        QCOMPARE(box.caption, QStringLiteral("Dorvale Menu Editor 1.0"));
        QCOMPARE(box.text, QStringLiteral("Kann Datei /ro/x.scr nicht erstellen."));
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.modality, Qt::ApplicationModal);
    }

    // A start that cannot show its window ends with exit code 1 and one line that names
    // the program and why: no display, or no plugin for the platform asked for.
    void failedStartEndsWithOneAndOneLine_data()
    {
        // In this column and the next an empty value means that the variable is not set at all.
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("platform"); // QT_QPA_PLATFORM
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("line");
        // The anchors hold the whole of standard error, not one line of it, so a further line of
        // text from Qt fails the match. What stands in the brackets is free.
        const QString noDisplay = QStringLiteral("^dorvale-script-editor: no display to show "
                                                 "the window on \\(.+\\)\n$");
        // The list of plugins depends on the installation; only xcb must be in it, as a whole
        // word.
        const QString noPlugin =
            QStringLiteral("^dorvale-script-editor: there is no Qt platform "
                           "plugin \"bogus\" \\(there are: [^)]*\\bxcb\\b[^)]*\\)\n$");
        QTest::newRow("DISPLAY unset") << QString() << "xcb" << QStringList() << noDisplay;
        QTest::newRow("DISPLAY unreachable") << ":4711" << "xcb" << QStringList() << noDisplay;
        // The display cannot be reached either, yet the message is to be about the plugin, so that
        // fault has to be found first.
        QTest::newRow("-platform of no plugin")
            << ":4711" << QString() << QStringList{"-platform", "bogus"} << noPlugin;
        // What follows the colon are options for the plugin and not part of its name. The argument
        // must also win over the xcb in the environment.
        QTest::newRow("-platform of no plugin, with its options")
            << ":4711" << "xcb" << QStringList{"-platform", "bogus:fontengine=freetype"}
            << noPlugin;
        QTest::newRow("QT_QPA_PLATFORM of no plugin")
            << ":4711" << "bogus" << QStringList() << noPlugin;
        // Qt tries the list in turn: the X11 plugin is there, the display is not.
        QTest::newRow("QT_QPA_PLATFORM list with one plugin there")
            << ":4711" << "bogus;xcb" << QStringList() << noDisplay;
        // The message about the display shows that the plugin was found although the name is
        // written in capitals.
        QTest::newRow("plugin there, in other capitals")
            << ":4711" << QString() << QStringList{"-platform", "XCB"} << noDisplay;
    }
    void failedStartEndsWithOneAndOneLine()
    {
        QFETCH(QString, display);
        QFETCH(QString, platform);
        QFETCH(QStringList, arguments);
        QFETCH(QString, line);
        // Starts from an environment made for the test, so a DISPLAY or platform of the
        // surrounding session does not decide the row.
        QProcessEnvironment env = cleanEnvironment();
        if (!platform.isEmpty())
            env.insert("QT_QPA_PLATFORM", platform);
        if (!display.isEmpty())
            env.insert("DISPLAY", display);
        env.insert("XDG_CONFIG_HOME", m_home.path());
        QProcess editor;
        editor.setProcessEnvironment(env);
        editor.start(QStringLiteral(DORVALE_EDITOR), arguments);
        QVERIFY(editor.waitForFinished(30000));
        // Qt itself aborts when it can load no platform plugin, which would count as a crash here.
        // The program has to end in the ordinary way.
        QCOMPARE(editor.exitStatus(), QProcess::NormalExit);
        const QString error = QString::fromLocal8Bit(editor.readAllStandardError());
        // Checked before the exit code, so that a mismatch prints what the program really wrote.
        QVERIFY2(QRegularExpression(line).match(error).hasMatch(), qPrintable(error));
        QCOMPARE(editor.exitCode(), 1);
    }

private:
    QTemporaryDir m_home;
    // A fixed time for the windows built here, so nothing they show depends on the day of the run.
    FixedClock m_clock{QDate(1997, 3, 7), QTime(14, 5, 9)};
};

// RunEditor is given the one QApplication this macro creates, and the tests start and end the
// editor in it again and again.
QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
