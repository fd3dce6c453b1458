#include "app/Startup.h"
#include "script/IntlSettings.h"
#include "tests/support/FixedClock.h"
#include "tests/support/ModalUser.h"
#include "tests/support/TestFiles.h"
#include "ui/Unit1.h"

#include <QDialogButtonBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QMenu>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <memory>

// Qt picks its language from the environment once per process, so every
// language is read in a process of its own: this executable, started again
// with DORVALE_READ_WINDOW_TO naming the file for what the window showed.

namespace {

const char *const kReadWindowTo = "DORVALE_READ_WINDOW_TO";

// Bytes as they are, one character each, so a comparison is byte for byte.
QString bytes(const QByteArray &text)
{
    return QString::fromLatin1(text);
}

// A box's button by its role; a missing one reads as such and is not pressed.
QString textOf(QMessageBox *box, QMessageBox::StandardButton which)
{
    const QAbstractButton *button = box->button(which);
    return button ? button->text() : QStringLiteral("<no such button>");
}

void press(QMessageBox *box, QMessageBox::StandardButton which)
{
    if (QAbstractButton *button = box->button(which))
        button->click();
}

QString withoutFolder(QString text)
{
    return text.replace(QDir::currentPath(), QStringLiteral("<folder>"));
}

// The window as one user under one language meets it. Qt's texts go to "qt",
// the editor's own to "own", and every modal window met, in order, to "steps".
class WindowReader
{
public:
    QJsonObject run()
    {
        QTimer::singleShot(0, [this] { useTheWindow(); });
        const FixedClock clock{QDate(1997, 3, 7), QTime(14, 5, 9)};
        const int code =
            RunEditor(*qApp, [&] { return std::make_unique<TForm1>(clock, IntlSettings()); });
        QJsonObject all;
        all["locale"] = QLocale::system().name();
        all["exit"] = code;
        all["problems"] = m_user.problems();
        all["own"] = m_own;
        all["qt"] = m_qt;
        all["steps"] = QJsonArray::fromStringList(m_steps);
        return all;
    }

private:
    void useTheWindow()
    {
        TForm1 *form = Form1;
        m_own["caption"] = form->windowTitle();
        m_own["title"] = form->windowIconText();
        m_own["Label1"] = form->Label1->text();
        m_own["BitBtn1"] = form->BitBtn1->text();
        m_own["BitBtn2"] = form->BitBtn2->text();
        m_own["Memo1"] = bytes(form->Memo1->text());
        m_own["Memo3"] = bytes(form->Memo3->text());
        readContextMenu(form->Memo1);

        // Alt+L: a file that is not there, then one that is.
        m_user.expectDialog([this](QFileDialog *dialog) {
            readDialog("open", dialog);
            ModalUser::enter(dialog, QStringLiteral("missing.scr"));
        });
        m_user.expectBox([this](QMessageBox *box) { readError("load error", box); });
        pressAlt(form, Qt::Key_L);
        m_user.expectDialog([this](QFileDialog *dialog) {
            m_steps << "open dialog";
            ModalUser::enter(dialog, QStringLiteral("there.scr"));
        });
        pressAlt(form, Qt::Key_L);
        m_own["caption after load"] = withoutFolder(form->windowTitle());

        // Alt+S after a change; the stamp goes into the saved file.
        form->Memo1->setFocus();
        QTest::keyClick(form->Memo1, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(form->Memo1, "typed");
        m_user.expectDialog([this](QFileDialog *dialog) {
            readDialog("save", dialog);
            ModalUser::enter(dialog, QStringLiteral("saved.scr"));
        });
        pressAlt(form, Qt::Key_S);
        m_own["saved file"] = bytes(readFile(QStringLiteral("saved.scr")));

        // Close: Enter answers Yes, and the save fails, so the window stays;
        // the second close is answered by the No button.
        m_user.expectBox([this](QMessageBox *box) {
            readQuestion(box);
            QTest::keyClick(box, Qt::Key_Return);
        });
        m_user.expectDialog([this](QFileDialog *dialog) {
            m_steps << "save dialog";
            ModalUser::enter(dialog, QStringLiteral("nowhere/x.scr"));
        });
        m_user.expectBox([this](QMessageBox *box) { readError("save error", box); });
        form->close();
        m_own["open after failed save"] = form->isVisible();
        m_user.expectBox([this](QMessageBox *box) {
            m_steps << "question";
            press(box, QMessageBox::No);
        });
        form->close();
    }

    // Alt and a letter into whichever control has the focus, as typed. They reach
    // the buttons only in the active window, and the headless platform hands the
    // activation back to no window when a dialog closes: the user clicks it first.
    void pressAlt(QWidget *window, Qt::Key key)
    {
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window))
            m_steps << "window never active";
        QWidget *target = QApplication::focusWidget();
        QTest::keyClick(target ? target : window, key, Qt::AltModifier);
    }

    void readContextMenu(TMemo *memo)
    {
        const std::unique_ptr<QMenu> menu(memo->createStandardContextMenu());
        QStringList texts;
        for (const QAction *action : menu->actions())
            if (!action->isSeparator())
                texts << action->text();
        m_qt["context menu"] = texts.join(u'|');
    }

    void readDialog(const QString &which, QFileDialog *dialog)
    {
        m_steps << which + " dialog";
        m_qt[which + " title"] = dialog->windowTitle();
        if (auto *buttons = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))) {
            for (QAbstractButton *button : buttons->buttons()) {
                const bool accepts = buttons->buttonRole(button) == QDialogButtonBox::AcceptRole;
                m_qt[which + (accepts ? " accept" : " reject")] = button->text();
            }
        }
        for (const char *label : {"lookInLabel", "fileNameLabel", "fileTypeLabel"})
            if (auto *shown = dialog->findChild<QLabel *>(QString::fromLatin1(label)))
                m_qt[which + " " + label] = shown->text();
        m_own[which + " file type"] = dialog->selectedNameFilter();
        m_own[which + " proposal"] = withoutFolder(ModalUser::fileNameEdit(dialog)->text());
    }

    void readError(const QString &which, QMessageBox *box)
    {
        m_steps << which;
        m_own[which] = withoutFolder(box->text());
        m_own[which + " caption"] = box->windowTitle();
        m_qt["OK"] = textOf(box, QMessageBox::Ok);
        press(box, QMessageBox::Ok);
    }

    void readQuestion(QMessageBox *box)
    {
        m_steps << "question";
        m_own["question"] = box->text();
        m_own["question caption"] = box->windowTitle();
        m_own["question buttons"] = int(box->standardButtons());
        m_own["question default"] = int(box->standardButton(box->defaultButton()));
        m_qt["Yes"] = textOf(box, QMessageBox::Yes);
        m_qt["No"] = textOf(box, QMessageBox::No);
    }

    ModalUser m_user;
    QJsonObject m_own;
    QJsonObject m_qt;
    QStringList m_steps;
};

int readWindow(const QString &path)
{
    const QJsonObject seen = WindowReader().run();
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(QJsonDocument(seen).toJson()) < 0 ||
        !out.flush())
        return 3;
    return 0;
}

struct Language
{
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
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QString german =
            QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_de.qm");
        QVERIFY2(QFileInfo::exists(german), "Qt's translations missing: qt6-translations-l10n");
        std::map<QString, std::unique_ptr<QProcess>> running;
        for (const Language &language : languages()) {
            const QString folder = m_dir.filePath(QString::fromLatin1(language.name));
            writeFile(folder + "/there.scr", "D loaded\r\n");
            // Month and weekday names in the stamp.
            writeFile(folder + "/config/dorvale/profile.ini",
                      "[intl]\nsShortDate=dddd d. mmmm yy\niTLZero=1\niTime=1\n");
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"})
                env.remove(QString::fromLatin1(name));
            for (const QString &setting : language.environment)
                env.insert(setting.section(u'=', 0, 0), setting.section(u'=', 1));
            env.insert("XDG_CONFIG_HOME", folder + "/config");
            env.insert(kReadWindowTo, folder + "/seen.json");
            auto process = std::make_unique<QProcess>();
            process->setProcessEnvironment(env);
            process->setWorkingDirectory(folder);
            process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            process->start(QCoreApplication::applicationFilePath(), {});
            running[QString::fromLatin1(language.name)] = std::move(process);
        }
        for (auto &[name, process] : running) {
            if (!process->waitForFinished(90000)) {
                process->kill();
                process->waitForFinished(5000);
            }
            QVERIFY2(process->exitStatus() == QProcess::NormalExit, qPrintable(name));
            QCOMPARE(process->exitCode(), 0);
            QFile file(m_dir.filePath(name + "/seen.json"));
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(name));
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
        QCOMPARE(seen["steps"].toVariant().toStringList(), steps);
        QCOMPARE(seen["own"]["open after failed save"].toBool(), true);
    }

    // Qt's texts as read, accelerators included: none of them takes Alt+S or Alt+L.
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
        const QJsonObject &seen = m_seen.at(language);
        QTEST((key == "locale" ? seen[key] : seen["qt"][key]).toString(), "text");
    }

    // The editor's own texts, compared with what the same steps show under C.UTF-8.
    void ownTextsAreTheSameInEveryLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("key");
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
        QTest::newRow("saved file") << "saved file"
                                    << "D loaded\r\ntyped\r\n"
                                       "; modified Freitag 7. M\u00e4rz 97, um 14:05:09";
    }
    void ownTextsAreTheDesigned()
    {
        QFETCH(QString, key);
        QTEST(m_seen.at("C.UTF-8")["own"][key].toString(), "text");
    }

private:
    QTemporaryDir m_dir;
    std::map<QString, QJsonObject> m_seen;
};

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(kReadWindowTo))
        return readWindow(qEnvironmentVariable(kReadWindowTo));
    TestQtTranslations test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_qttranslations.moc"
