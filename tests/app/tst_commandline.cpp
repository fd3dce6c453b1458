/*
 * Checks the editor's command line in two ways. Some tests call ParseCommandLine directly and
 * compare the fields of the CommandLine it returns; others start the built program as a child
 * process and judge its exit code, standard output and standard error. Two more hold the manual
 * page against the help text, the version and the file size limit, so that page and program change
 * together. The tests depend on no order among themselves, and share just the made-up working
 * folder and one temporary folder, which stands in for the child's configuration and runtime
 * folders.
 */
#include "app/CommandLine.h"
#include "script/ScriptBuffer.h"
#include "tests/support/TestFiles.h"

#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

// The command line as the process gets it: read before any application object,
// so that it answers without a display.
namespace {

// Passed to the parser as the working folder, so the expected paths don't depend on where the test
// is run.
const QString kFolder = QStringLiteral("/home/ute/scripte");

// Started with no display of any kind and no platform chosen for it.
QProcessEnvironment withoutDisplay(const QString &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // keys() returns a list of its own, so removing from env inside the loop is fine. A
    // QT_QPA_PLATFORM left over from the surrounding test run would otherwise choose a platform
    // for the child.
    for (const QString &name : env.keys()) {
        if (name.startsWith(QLatin1String("QT_")))
            env.remove(name);
    }
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "SESSION_MANAGER"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home);
    // Unsetting WAYLAND_DISPLAY isn't enough: the Wayland library then tries wayland-0 in
    // XDG_RUNTIME_DIR. Pointed at the test's own folder, it finds no socket of the running
    // session.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home);
    return env;
}

} // namespace

class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this first and skips the other tests if it fails, so no child is started with
    // an unusable folder in its environment.
    void initTestCase() { QVERIFY(m_home.isValid()); }

    // The columns are the arguments after the program name, then the three results expected: the
    // file as a full path, the options meant for Qt, and the display.
    void startsWithTheFileAndQtsOptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("qtArguments");
        QTest::addColumn<QString>("display");
        const QStringList none;
        QTest::newRow("nothing") << none << QString() << none << QString();
        QTest::newRow("full path")
            << QStringList{"/srv/route.scr"} << "/srv/route.scr" << none << QString();
        QTest::newRow("relative path, from the working folder")
            << QStringList{"neu/route.scr"} << kFolder + "/neu/route.scr" << none << QString();
        QTest::newRow("./ and doubled slashes go")
            << QStringList{"./neu//./route.scr"} << kFolder + "/neu/route.scr" << none << QString();
        // Folding ".." as text could name another file. If /home/ute/scripte were a link to
        // /data/s, the system would take ../route.scr as /data/route.scr, while the folded text
        // would say /home/ute/route.scr.
        QTest::newRow(".. stays, a link may stand before it")
            << QStringList{"../route.scr"} << kFolder + "/../route.scr" << none << QString();
        // With its slash the name can only mean a folder; without it, a plain file called neu
        // would match as well.
        QTest::newRow("a folder keeps its slash")
            << QStringList{"neu/"} << kFolder + "/neu/" << none << QString();
        QTest::newRow("file URI") << QStringList{"file:///srv/mein%20route.scr"}
                                  << "/srv/mein route.scr" << none << QString();
        QTest::newRow("file URI of localhost") << QStringList{"file://localhost/srv/route.scr"}
                                               << "/srv/route.scr" << none << QString();
        QTest::newRow("file URI, scheme in capitals")
            << QStringList{"FILE:///srv/route.scr"} << "/srv/route.scr" << none << QString();
        // Some launchers pass the path as it is, unescaped.
        QTest::newRow("file URI unescaped, with spaces")
            << QStringList{"file:///srv/mein route.scr"} << "/srv/mein route.scr" << none
            << QString();
        // %C3%BC is one letter in two UTF-8 bytes, so the escapes must become bytes before these
        // are read as text; decoding each alone would give two wrong letters.
        QTest::newRow("file URI, ü escaped")
            << QStringList{"file:///srv/m%C3%BCller.scr"} << "/srv/müller.scr" << none << QString();
        QTest::newRow("file URI, ü unescaped")
            << QStringList{"file:///srv/müller.scr"} << "/srv/müller.scr" << none << QString();
        // A general URL parser would cut the path at # as a fragment or at ? as a query, and open
        // /srv/a instead.
        QTest::newRow("file URI, # and ? belong to the name")
            << QStringList{"file:///srv/a#1?.scr"} << "/srv/a#1?.scr" << none << QString();
        // "%.s" is no escape, since two hex digits must follow the percent sign, so it's kept as
        // written. The next row reaches the same name through a proper escape.
        QTest::newRow("file URI, a lone % stays")
            << QStringList{"file:///srv/100%.scr"} << "/srv/100%.scr" << none << QString();
        QTest::newRow("file URI, %25 is a %")
            << QStringList{"file:///srv/100%25.scr"} << "/srv/100%.scr" << none << QString();
        QTest::newRow("file URI without a host part")
            << QStringList{"file:/srv/route.scr"} << "/srv/route.scr" << none << QString();
        // The host name is asked for at run time, so this row differs from machine to machine. Any
        // other host is refused, as the rows for wrong lines show.
        QTest::newRow("file URI of this computer's name")
            << QStringList{"file://" + QSysInfo::machineHostName() + "/srv/route.scr"}
            << "/srv/route.scr" << none << QString();
        QTest::newRow("a name with a colon")
            << QStringList{"notiz:a.scr"} << kFolder + "/notiz:a.scr" << none << QString();
        // Compare file:/srv/route.scr above: the slash straight after the colon makes the
        // difference between a URI and a relative name.
        QTest::newRow("file: without a slash is a name")
            << QStringList{"file:a.scr"} << kFolder + "/file:a.scr" << none << QString();
        QTest::newRow("./ before what looks like a URI")
            << QStringList{"./http://a.scr"} << kFolder + "/http:/a.scr" << none << QString();
        QTest::newRow("-- before a name with a dash")
            << QStringList{"--", "-x.scr"} << kFolder + "/-x.scr" << none << QString();
        QTest::newRow("-- before a name that is Qt's option")
            << QStringList{"--", "-style"} << kFolder + "/-style" << none << QString();
        // The value goes along with its option, so "offscreen" isn't counted as a first file
        // beside a.scr.
        QTest::newRow("Qt's platform")
            << QStringList{"-platform", "offscreen", "a.scr"} << kFolder + "/a.scr"
            << QStringList{"-platform", "offscreen"} << QString();
        // Qt's options are passed on in one form: a single dash, and the value as an argument of
        // its own. So --platform loses a dash, -style=Fusion becomes two arguments, and -reverse,
        // which takes no value, stays alone.
        QTest::newRow("Qt's options in their other forms")
            << QStringList{"--platform", "xcb", "-style=Fusion", "-reverse"} << QString()
            << QStringList{"-platform", "xcb", "-style", "Fusion", "-reverse"} << QString();
        // The display is reported twice: among Qt's arguments, and by itself in the display field.
        QTest::newRow("the display") << QStringList{"-display", ":7", "a.scr"} << kFolder + "/a.scr"
                                     << QStringList{"-display", ":7"} << ":7";
        // The reverse of -style=Fusion above: two arguments are joined into one with an equals
        // sign.
        QTest::newRow("Qt's debugger, in its one form")
            << QStringList{"-qmljsdebugger", "port:4711"} << QString()
            << QStringList{"-qmljsdebugger=port:4711"} << QString();
    }
    void startsWithTheFileAndQtsOptions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, file);
        QFETCH(QStringList, qtArguments);
        QFETCH(QString, display);
        const CommandLine line =
            ParseCommandLine(QStringList{"dorvale-script-editor"} + arguments, kFolder);
        // Compared first because QCOMPARE leaves the function at the first mismatch: if the line
        // is wrongly refused, the failure then shows the parser's message rather than just a
        // differing action.
        QCOMPARE(line.text, QString());
        QCOMPARE(line.action, CommandLine::Start);
        QCOMPARE(line.file, file);
        QCOMPARE(line.qtArguments, qtArguments);
        QCOMPARE(line.display, display);
    }

    // The problem column holds just the middle of the message; the test puts the program's name
    // before it and the hint about --help after it.
    void wrongLinesAreOneLineWithAHint_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("problem");
        QTest::newRow("unknown option") << QStringList{"--bogus"} << "Unknown option 'bogus'.";
        // The whole rest after the dash is taken as one option name, not as a row of single-letter
        // options, so the message names x.scr.
        QTest::newRow("a dash name without --")
            << QStringList{"-x.scr"} << "Unknown option 'x.scr'.";
        QTest::newRow("second file") << QStringList{"a.scr", "b.scr"} << "one file at most, not 2.";
        // Files on both sides of -- are counted together.
        QTest::newRow("second file after --")
            << QStringList{"a.scr", "--", "b.scr"} << "one file at most, not 2.";
        QTest::newRow("Qt's option without its value")
            << QStringList{"a.scr", "-platform"} << "Missing value after '-platform'.";
        // An empty argument is an error, unlike no argument at all, which starts the editor
        // without a file.
        QTest::newRow("empty name") << QStringList{""} << "the file name is empty.";
        QTest::newRow("empty file URI") << QStringList{"file://"} << "the file name is empty.";
        QTest::newRow("file URI of another computer")
            << QStringList{"file://elsewhere/srv/a.scr"}
            << "'file://elsewhere/srv/a.scr' is no file on this computer.";
        QTest::newRow("http URI") << QStringList{"http://example.org/a.scr"}
                                  << "'http://example.org/a.scr' is no local file; only file: "
                                     "URIs name one.";
        // The -- ends the options but doesn't turn a URI into a file name. The message repeats the
        // argument as typed, with its capitals and its space.
        QTest::newRow("sftp URI, after --")
            << QStringList{"--", "SFTP://host/srv/a b.scr"}
            << "'SFTP://host/srv/a b.scr' is no local file; only file: URIs name one.";
    }
    void wrongLinesAreOneLineWithAHint()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, problem);
        const CommandLine line =
            ParseCommandLine(QStringList{"dorvale-script-editor"} + arguments, kFolder);
        QCOMPARE(line.action, CommandLine::UsageError);
        QCOMPARE(line.text, "dorvale-script-editor: " + problem +
                                " Try 'dorvale-script-editor --help' for more information.\n");
        QCOMPARE(line.file, QString());
    }

    void helpAndVersionWin()
    {
        // Help is asked for after a file and before one of Qt's options, and must win over both
        // wherever it stands.
        const CommandLine help =
            ParseCommandLine({"dorvale-script-editor", "a.scr", "-h", "-platform", "xcb"}, kFolder);
        QCOMPARE(help.action, CommandLine::PrintHelp);
        QVERIFY2(help.text.startsWith("Usage: dorvale-script-editor [options] [FILE]\n"),
                 qPrintable(help.text));
        QVERIFY(help.text.contains("--version"));
        // The short help leaves Qt's options out; --help-all below must list them.
        QVERIFY(!help.text.contains("-stylesheet"));
        const CommandLine all = ParseCommandLine({"dorvale-script-editor", "--help-all"}, kFolder);
        QCOMPARE(all.action, CommandLine::PrintHelp);
        for (const char *qt : {"-platform <name[:options]>", "-display <display>", "-stylesheet",
                               "-reverse", "-session"})
            QVERIFY2(all.text.contains(QLatin1String(qt)), qt);
        const CommandLine version = ParseCommandLine({"dorvale-script-editor", "-v"}, kFolder);
        QCOMPARE(version.action, CommandLine::PrintVersion);
        QCOMPARE(version.text, QStringLiteral("dorvale-script-editor " DORVALE_VERSION "\n"));
    }

    // Every option the help names is in the manual page too.
    void manualPageNamesEveryOption()
    {
        const QString page = QString::fromUtf8(readFile(QStringLiteral(DORVALE_MAN_PAGE)));
        QVERIFY(page.contains(".SH EXIT STATUS"));
        const CommandLine help = ParseCommandLine({"dorvale-script-editor", "--help"}, kFolder);
        // The lookbehind wants a space or comma before the dash, so "-h, --help" gives both names,
        // while the dashes inside dorvale-script-editor give none. The last class includes the
        // dash, so --help-all is caught whole.
        const QRegularExpression option(QStringLiteral("(?<=[ ,])--?[a-z][a-z-]*"));
        QStringList named;
        for (const QRegularExpressionMatch &match : option.globalMatch(help.text))
            named.append(match.captured());
        // Guards the loop below, which would pass without checking anything if the pattern found
        // no options. One long and one short name show that both forms are caught.
        QVERIFY2(named.contains("--help-all") && named.contains("-v"), qPrintable(named.join(' ')));
        for (const QString &name : std::as_const(named)) {
            // roff writes a dash that must stay a hyphen as "\-".
            QVERIFY2(page.contains(QString(name).replace(u'-', QStringLiteral("\\-"))),
                     qPrintable(name));
        }
    }

    // The real program, with no display at all.
    void answersWithoutADisplay_data()
    {
        // The last two columns are regular expressions for the two output streams; ^$ stands for a
        // silent one. Usage errors end with 2, while output that can't be written ends with 1, as
        // a later test checks.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("error");
        QTest::newRow("--help") << QStringList{"--help"} << 0
                                << "^Usage: dorvale-script-editor \\[options\\] \\[FILE\\]\n"
                                << "^$";
        // The version is escaped so that its dots match only dots.
        QTest::newRow("--version")
            << QStringList{"--version"} << 0
            << "^dorvale-script-editor " + QRegularExpression::escape(DORVALE_VERSION) + "\n$"
            << "^$";
        // [^\n]* can't cross a line break, so the pattern also demands that the whole error is a
        // single line.
        QTest::newRow("URI of another kind")
            << QStringList{"https://example.org/a.scr"} << 2 << "^$"
            << "^dorvale-script-editor: 'https://example.org/a.scr' is no local file[^\n]*"
               "--help[^\n]*\n$";
        QTest::newRow("unknown option")
            << QStringList{"--bogus", "a.scr"} << 2 << "^$"
            << "^dorvale-script-editor: Unknown option 'bogus'\\. Try "
               "'dorvale-script-editor --help' for more information\\.\n$";
        QTest::newRow("second file")
            << QStringList{"a.scr", "b.scr"} << 2 << "^$"
            << "^dorvale-script-editor: one file at most[^\n]*--help[^\n]*\n$";
    }
    void answersWithoutADisplay()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, output);
        QFETCH(QString, error);
        QProcess editor;
        editor.setProcessEnvironment(withoutDisplay(m_home.path()));
        editor.start(QStringLiteral(DORVALE_EDITOR), arguments);
        // False if the program couldn't be started as well as when it still runs after 30 seconds,
        // as it would if it opened a window instead of answering.
        QVERIFY(editor.waitForFinished(30000));
        // The exit code means something only after a normal exit, so a crash is ruled out first.
        QCOMPARE(editor.exitStatus(), QProcess::NormalExit);
        const QString out = QString::fromUtf8(editor.readAllStandardOutput());
        const QString err = QString::fromUtf8(editor.readAllStandardError());
        // Both texts are checked before the exit code, so that a failure shows what the program
        // said.
        QVERIFY2(QRegularExpression(output).match(out).hasMatch(), qPrintable(out));
        QVERIFY2(QRegularExpression(error).match(err).hasMatch(), qPrintable(err));
        QCOMPARE(editor.exitCode(), exitCode);
    }

    void helpThatCannotBeWrittenFails()
    {
        QProcess editor;
        editor.setProcessEnvironment(withoutDisplay(m_home.path()));
        // Opening /dev/full succeeds but writing to it fails as on a full disk. Since output may
        // be buffered, the failure can surface as late as the flush, and the program must still
        // notice it and end with 1.
        editor.setStandardOutputFile(QStringLiteral("/dev/full"));
        editor.start(QStringLiteral(DORVALE_EDITOR), {QStringLiteral("--help")});
        QVERIFY(editor.waitForFinished(30000));
        QCOMPARE(editor.exitCode(), 1);
        QCOMPARE(editor.readAllStandardError(),
                 QByteArray("dorvale-script-editor: cannot write to standard output\n"));
    }

    // The page's own parts, and what the program does that a user must know from it.
    void manualPageTellsTheLimitsAndTheFiles()
    {
        const QString page = QString::fromUtf8(readFile(QStringLiteral(DORVALE_MAN_PAGE)));
        QVERIFY(page.startsWith(QStringLiteral(".TH DORVALE-SCRIPT-EDITOR 1 ")));
        // section() with 0, 0 takes the first line alone, so the version has to stand in the .TH
        // heading and not just somewhere in the page.
        QVERIFY2(page.section(u'\n', 0, 0)
                     .contains(QStringLiteral("\"dorvale-script-editor " DORVALE_VERSION "\"")),
                 qPrintable(page.section(u'\n', 0, 0)));
        for (const char *section : {".SH ENVIRONMENT", ".SH FILES", ".SH SEE ALSO"})
            QVERIFY2(page.contains(QLatin1String(section)), section);
        // The largest file a load takes, in bytes as a user counts them.
        const QString limit =
            QLocale(QLocale::English).toString(ScriptBuffer::kMaxFileSize) + " bytes";
        // The number is built from the constant the loader's limit is kept in, with English digit
        // grouping: 1048576, for instance, would have to appear as "1,048,576 bytes". Changing the
        // constant fails this test until the page follows.
        QVERIFY2(page.contains(limit), qPrintable(limit));
        for (const char *name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "QT_QPA_PLATFORM", "DISPLAY",
                                 "WAYLAND_DISPLAY", "profile.ini", ".copy", ".alt"})
            QVERIFY2(page.contains(QString::fromLatin1(name).replace(u'-', QStringLiteral("\\-"))),
                     name);
    }

private:
    QTemporaryDir m_home;
};

// The test itself runs on a QCoreApplication, so it needs no display either.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
