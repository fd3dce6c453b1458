/*
 * Runs the editor's window once per language environment and checks the texts it showed. The runs
 * all happen in the set-up, which reads each one's JSON result into a map keyed by the language's
 * name; the tests then only look values up there. Texts that come from Qt must follow the
 * language, while the editor's own must be the same everywhere. For the latter the C.UTF-8 run is
 * the reference: the others are compared with it, and it is compared with the designed wording.
 */
#include "tests/support/ChildProcess.h"
#include "tests/support/TestFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <memory>

// Qt picks its language from the environment once per process, so every language
// is read in a process of its own: window_reader, which writes what the window
// showed to a file.

namespace {

// A text as a label shows it: "&x" is x underlined as its shortcut, "&&" one "&".
QString asShown(const QString &text)
{
    // A match takes the marker and the character after it together, so the second half of "&&" is
    // not read as a marker again: "Datei&name:" gives "Dateiname:" and "a && b" gives "a & b".
    static const QRegularExpression marker(QStringLiteral("&(.)"));
    return QString(text).replace(marker, QStringLiteral("\\1"));
}

struct Language
{
    // Also the name of the run's folder and its key in m_seen, so it must be unique and usable as
    // a file name.
    const char *name;
    QStringList environment;
    const char *locale; // as Qt names the one it picked
};

const QList<Language> &languages()
{
    static const QList<Language> all = {
        {"C.UTF-8", {"LC_ALL=C.UTF-8"}, "C"},
        {"de_DE.UTF-8 by LC_ALL", {"LC_ALL=de_DE.UTF-8"}, "de_DE"},
        {"de_DE.UTF-8 by LANG", {"LANG=de_DE.UTF-8"}, "de_DE"},
        {"de_DE.UTF-8 by LC_MESSAGES", {"LANG=C.UTF-8", "LC_MESSAGES=de_DE.UTF-8"}, "de_DE"},
        // Qt ships no translation for Icelandic: its texts stay English.
        {"is_IS.UTF-8", {"LC_ALL=is_IS.UTF-8"}, "is_IS"},
    };
    return all;
}

} // namespace

class TestQtTranslations : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before any other test or data function, and runs none of them if it
    // fails. The data functions can therefore already read m_seen.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QString german =
            QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_de.qm");
        // Without this file Qt would fall back to English, and the German rows would fail for a
        // reason that has nothing to do with the editor.
        QVERIFY2(QFileInfo::exists(german), "Qt's translations missing: qt6-translations-l10n");
        // All processes are started before the first is waited for, so the runs overlap. QProcess
        // can be neither copied nor moved, hence the pointers.
        std::map<QString, std::unique_ptr<QProcess>> running;
        for (const Language &language : languages()) {
            const QString folder = m_dir.filePath(QString::fromLatin1(language.name));
            QVERIFY(writeTestFile(folder + "/there.scr", "D loaded\r\n"));
            // Month and weekday names in the stamp.
            QVERIFY(writeTestFile(folder + "/config/dorvale/profile.ini",
                                  "[intl]\nsShortDate=dddd d. mmmm yy\niTLZero=1\niTime=1\n"));
            QProcessEnvironment env = cleanEnvironment();
            env.insert("QT_QPA_PLATFORM", "offscreen");
            // LC_ALL overrides LC_MESSAGES, which overrides LANG. One left over from the machine
            // running the test could decide the language instead of the entry's own setting.
            for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"})
                env.remove(QString::fromLatin1(name));
            // "LC_ALL=de_DE.UTF-8" is split at its first "=": the name before it, and everything
            // after it as the value.
            for (const QString &setting : language.environment)
                env.insert(setting.section(u'=', 0, 0), setting.section(u'=', 1));
            // The folder above the dorvale/profile.ini written earlier, so the run takes its date
            // format from there and not from the user's own settings.
            env.insert("XDG_CONFIG_HOME", folder + "/config");
            auto process = std::make_unique<QProcess>();
            process->setProcessEnvironment(env);
            process->setWorkingDirectory(folder);
            process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            process->start(QStringLiteral(DORVALE_WINDOW_READER), {folder + "/seen.json"});
            running[QString::fromLatin1(language.name)] = std::move(process);
        }
        for (auto &[name, process] : running) {
            if (!process->waitForFinished(90000))
                stopChild(*process);
            QVERIFY2(process->exitStatus() == QProcess::NormalExit, qPrintable(name));
            QCOMPARE(process->exitCode(), 0);
            QFile file(m_dir.filePath(name + "/seen.json"));
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(name));
            // Text that is no JSON object gives an empty object here, not an error; the tests that
            // look for their keys then fail.
            m_seen[name] = QJsonDocument::fromJson(file.readAll()).object();
        }
    }

    void everyRunEndsAsTheUserAnswered_data()
    {
        QTest::addColumn<QString>("language");
        for (const Language &language : languages())
            QTest::newRow(language.name) << QString::fromLatin1(language.name);
    }
    void everyRunEndsAsTheUserAnswered()
    {
        QFETCH(QString, language);
        const QJsonObject seen = m_seen.at(language);
        QCOMPARE(seen["problems"].toString(), QString());
        QCOMPARE(seen["exit"].toInt(), 0);
        // Alt+L twice, Alt+S, then Enter on the question opened the save dialog
        // and the No button closed the window.
        const QStringList steps = {"open dialog", "load error",  "open dialog", "save dialog",
                                   "question",    "save dialog", "save error",  "question"};
        // An empty result would read as no problems and exit code 0, so this list is what shows
        // that the run went through its dialogs, in this order.
        QCOMPARE(seen["steps"].toVariant().toStringList(), steps);
        QCOMPARE(seen["own"]["open after failed save"].toBool(), true);
    }

    // Qt's texts as read, accelerators included: none of the buttons' takes Alt+S or
    // Alt+L. (Qt 6.11's German "&Suchen in:" does, inside the modal file dialog only,
    // where the window's own Alt+S cannot be reached anyway.)
    void qtSpeaksTheUsersLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        const std::map<QString, QString> english = {
            {"open title", "Open"},
            {"open accept", "&Open"},
            {"open reject", "Cancel"},
            {"open lookInLabel", "Look in:"},
            {"open fileNameLabel", "File &name:"},
            {"open fileTypeLabel", "Files of type:"},
            {"save title", "Save As"},
            {"save accept", "&Save"},
            {"save reject", "Cancel"},
            {"Yes", "&Yes"},
            {"No", "&No"},
            {"OK", "OK"},
            {"context menu", "&Undo\tCtrl+Z|&Redo\tCtrl+Y|Cu&t\tCtrl+X|&Copy\tCtrl+C|"
                             "&Paste\tCtrl+V|Delete|Select All\tCtrl+A"},
        };
        const std::map<QString, QString> german = {
            {"open title", "Öffnen"},
            {"open accept", "&Öffnen"},
            {"open reject", "Abbrechen"},
            {"open lookInLabel", "Suchen in:"},
            {"open fileNameLabel", "Datei&name:"},
            {"open fileTypeLabel", "Dateien des Typs:"},
            {"save title", "Speichern unter"},
            {"save accept", "S&peichern"},
            {"save reject", "Abbrechen"},
            {"Yes", "&Ja"},
            {"No", "&Nein"},
            {"OK", "OK"},
            {"context menu", "&Rückgängig\tStrg+Z|Wieder&herstellen\tStrg+Y|&Ausschneiden\tStrg+X|"
                             "&Kopieren\tStrg+C|Einf&ügen\tStrg+V|Löschen|Alles auswählen\tStrg+A"},
        };
        for (const Language &language : languages()) {
            // Three of the entries set German by different variables and must all get the same
            // texts; C and Icelandic expect the English ones.
            const bool inGerman = QByteArrayView(language.name).startsWith("de_DE");
            QTest::addRow("%s: locale", language.name)
                << QString::fromLatin1(language.name) << "locale"
                << QString::fromLatin1(language.locale);
            for (const auto &[key, text] : inGerman ? german : english)
                QTest::addRow("%s: %s", language.name, qPrintable(key))
                    << QString::fromLatin1(language.name) << key << text;
        }
    }
    void qtSpeaksTheUsersLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QString, key);
        QFETCH(QString, text);
        const QJsonObject &seen = m_seen.at(language);
        // The locale stands at the top level of the result, Qt's texts one level down under "qt".
        const QString actual = (key == "locale" ? seen[key] : seen["qt"][key]).toString();
        // A label as it shows: Qt 6.11 marks a shortcut letter in more of them ("&Look in:").
        if (key.endsWith(QLatin1String("Label")))
            QCOMPARE(asShown(actual), asShown(text));
        else
            QCOMPARE(actual, text);
    }

    // The editor's own texts, compared with what the same steps show under C.UTF-8.
    void ownTextsAreTheSameInEveryLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("key");
        // The keys come from the reference run, so a text added to the reader's "own" group gets
        // its rows without a change here.
        const QStringList keys = m_seen.at("C.UTF-8")["own"].toObject().keys();
        for (const Language &language : languages()) {
            if (QByteArrayView(language.name) == "C.UTF-8")
                continue;
            for (const QString &key : keys)
                QTest::addRow("%s: %s", language.name, qPrintable(key))
                    << QString::fromLatin1(language.name) << key;
        }
    }
    void ownTextsAreTheSameInEveryLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QString, key);
        const QJsonValue english = m_seen.at("C.UTF-8")["own"][key];
        const QJsonValue other = m_seen.at(language)["own"][key];
        // A missing key turns into an empty string just as an empty text does; comparing the types
        // first tells the two apart. Through QVariant, truth values compare as "true" or "false"
        // along with the texts.
        QCOMPARE(other.type(), english.type());
        QCOMPARE(other.toVariant().toString(), english.toVariant().toString());
    }

    void ownTextsAreTheDesigned_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::newRow("caption") << "caption"
                                 << "Dorvale - Script Editor v1.0";
        QTest::newRow("title") << "title"
                               << "Dorvale Menu Editor 1.0";
        QTest::newRow("Label1") << "Label1"
                                << "< Command >  < Parameter >";
        QTest::newRow("BitBtn1") << "BitBtn1"
                                 << "&Save";
        QTest::newRow("BitBtn2") << "BitBtn2"
                                 << "&Load";
        QTest::newRow("file type") << "open file type"
                                   << "Scriptdateien (*.scr)";
        QTest::newRow("proposal") << "open proposal"
                                  << "*.scr";
        // The folder stands as a placeholder because each run has its own: a real path would
        // differ between languages and fail the comparison with C.UTF-8.
        QTest::newRow("load error") << "load error"
                                    << "Kann Datei <folder>/missing.scr nicht öffnen.";
        QTest::newRow("save error") << "save error"
                                    << "Kann Datei <folder>/nowhere/x.scr nicht erstellen.";
        QTest::newRow("error caption") << "save error caption"
                                       << "Dorvale Menu Editor 1.0";
        QTest::newRow("question") << "question"
                                  << "Save now?";
        QTest::newRow("question caption") << "question caption"
                                          << "quorren error - gabbagabbahey! did you modify it?";
        // The stamp follows the profile's "dddd d. mmmm yy": Freitag, 7., März, 97. The names are
        // German although this run's locale is C, so they do not come from the environment. The
        // first line is the one the set-up put into there.scr, with its CR LF kept.
        QTest::newRow("saved file") << "saved file"
                                    << "D loaded\r\ntyped\r\n"
                                       "; modified Freitag 7. M\u00e4rz 97, um 14:05:09";
    }
    void ownTextsAreTheDesigned()
    {
        QFETCH(QString, key);
        // QTEST fetches the "text" column itself, so only the key is fetched above.
        QTEST(m_seen.at("C.UTF-8")["own"][key].toString(), "text");
    }

private:
    QTemporaryDir m_dir;
    // Filled once by initTestCase and only read afterwards. at() is used on it because operator[]
    // would quietly add an empty result for a mistyped language.
    std::map<QString, QJsonObject> m_seen;
};

// No GUI application is needed in this process: the windows belong to the child processes, which
// draw them on the offscreen platform.
QTEST_GUILESS_MAIN(TestQtTranslations)

#include "tst_qttranslations.moc"
