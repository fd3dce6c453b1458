#include "app/FailureReports.h"
#include "app/Startup.h"
#include "script/IntlSettings.h"
#include "tests/support/EditorWindow.h"
#include "tests/support/FixedClock.h"
#include "tests/support/ModalUser.h"
#include "tests/support/TestFiles.h"
#include "ui/Unit1.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

namespace {

// The fixed clock and regional settings below give exactly this line.
const QByteArray kStamp = "; modified 22.12.2026, um 09:05:07";
const QByteArray kLoaded = "D loaded\r\n";
const QString kCaption = QStringLiteral("Dorvale - Script Editor v1.0");

QString notShownQuestion(const QString &path)
{
    return QStringLiteral("Datei %1 enthält Text, der hier nicht zu sehen ist. Überschreiben?")
        .arg(path);
}

// A Windows program's first bytes, as a screensaver (.scr) begins, and its NULs.
QByteArray windowsProgram()
{
    QByteArray bytes("MZ\x90\0\x03\0\0\0\x04\0\0\0\xFF\xFF\0\0", 16);
    while (bytes.size() < 2016)
        bytes += QByteArray("\xB8\0\0\0\0\0\0\0@\0This program cannot be run in DOS mode.\r\n", 51);
    return bytes.left(2016);
}

QString question(const QString &path)
{
    return QStringLiteral("Datei %1 wurde inzwischen von einem anderen Programm geändert. "
                          "Überschreiben?")
        .arg(path);
}

// How another program changes the file.
enum class Change {
    InPlace,          // writes over it, another length
    SameSizeSameTime, // other bytes, same length, the old modification time put back
    Replaced,         // writes a new file and renames it over the old one
    Appended,         // adds lines after the loaded ones, which stay as they were
};

[[nodiscard]] bool changeOnDisk(const QString &path, Change change)
{
    struct stat before;
    if (::stat(QFile::encodeName(path).constData(), &before) != 0)
        return false;
    switch (change) {
    case Change::InPlace:
        return writeTestFile(path, "D theirs, longer\r\n");
    case Change::SameSizeSameTime: {
        const timespec times[2] = {before.st_atim, before.st_mtim};
        return writeTestFile(path, "D theirs\r\n") &&
               ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
    }
    case Change::Replaced:
        return writeTestFile(path + ".new", "D theirs, renamed\r\n") &&
               ::rename(QFile::encodeName(path + ".new").constData(),
                        QFile::encodeName(path).constData()) == 0;
    case Change::Appended: {
        QFile file(path);
        return file.open(QIODevice::Append) && file.write("D theirs, appended\r\n") > 0 &&
               file.flush();
    }
    }
    return false;
}

} // namespace

// A script that another program changed since it was loaded or last saved is
// not replaced without a question.
class TestChangedOnDisk : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_settings.shortDate = "dd/mm/yyyy";
        m_settings.dateSeparator = '.';
        m_settings.leadingZero = 1;
        m_settings.clock24 = 1;
        InstallErrorGuard();
    }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_user = std::make_unique<ModalUser>();
        m_form = newEditorWindow(m_clock, m_settings);
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
        m_path = m_dir->filePath("shared.scr");
        QVERIFY(writeTestFile(m_path, kLoaded));
    }

    void cleanup()
    {
        if (m_user)
            QVERIFY2(m_user->problems().isEmpty(), qPrintable(m_user->problems()));
        m_form.reset();
        m_user.reset();
        m_dir.reset();
    }

    void saveAsks_data()
    {
        QTest::addColumn<Change>("change");
        QTest::addColumn<bool>("replace");
        QTest::newRow("written over, No") << Change::InPlace << false;
        QTest::newRow("written over, Yes") << Change::InPlace << true;
        QTest::newRow("same size and time, No") << Change::SameSizeSameTime << false;
        QTest::newRow("same size and time, Yes") << Change::SameSizeSameTime << true;
        QTest::newRow("replaced by a rename, No") << Change::Replaced << false;
        QTest::newRow("appended to, No") << Change::Appended << false;
    }
    void saveAsks()
    {
        QFETCH(Change, change);
        QFETCH(bool, replace);
        load();
        QVERIFY(changeOnDisk(m_path, change));
        const QByteArray theirs = readFile(m_path);

        m_user->acceptsProposal();
        m_user->clicks(replace ? QMessageBox::Yes : QMessageBox::No);
        m_form->BitBtn1->click();

        const ModalUser::Seen &asked = m_user->seen().value(2);
        QCOMPARE(asked.text, question(m_path));
        QCOMPARE(asked.caption, kCaption);
        QCOMPARE(asked.buttons, QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(asked.defaultButton, QMessageBox::No);
        QCOMPARE(asked.icon, QMessageBox::Warning);
        QCOMPARE(m_user->seen().size(), 3);
        if (replace) {
            QCOMPARE(readFile(m_path), kLoaded + kStamp + "\r\n");
            QCOMPARE(m_form->Memo1->text(), kLoaded + kStamp + "\r\n");
        } else {
            // Nothing written, not even the stamp line.
            QCOMPARE(readFile(m_path), theirs);
            QCOMPARE(m_form->Memo1->text(), kLoaded);
        }
    }

    // A file whose bytes the window never showed whole is not replaced unasked:
    // the load refused it, or stopped at its first NUL.
    void aFileNotShownWholeAsks_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("replace");
        // The largest text a save writes, saved twice with its stamps.
        const QByteArray large = QByteArray(65532 - 2, 'x') + "\r\n" + QByteArray(36, 's');
        QTest::newRow("over 32 KB, the load refused, No")
            << large << QStringLiteral("Text ist größer als 32 KB.") << false;
        QTest::newRow("over 32 KB, the load refused, Yes")
            << large << QStringLiteral("Text ist größer als 32 KB.") << true;
        QTest::newRow("a Windows program, cut at its first NUL, No")
            << windowsProgram() << QString() << false;
        QTest::newRow("a Windows program, cut at its first NUL, Yes")
            << windowsProgram() << QString() << true;
    }
    void aFileNotShownWholeAsks()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, error);
        QFETCH(bool, replace);
        QVERIFY(writeTestFile(m_path, content));
        QCOMPARE(readFile(m_path).size(), content.size());
        m_user->typesFileName(m_path);
        if (!error.isEmpty())
            m_user->clicks(QMessageBox::Ok);
        m_form->BitBtn2->click();
        const QByteArray shown = m_form->Memo1->text();
        QCOMPARE(shown.size() < content.size(), true);

        m_user->acceptsProposal();
        m_user->clicks(replace ? QMessageBox::Yes : QMessageBox::No);
        m_form->BitBtn1->click();

        const QList<ModalUser::Seen> &seen = m_user->seen();
        QCOMPARE(seen.size(), error.isEmpty() ? 3 : 4);
        if (!error.isEmpty())
            QCOMPARE(seen.value(1).text, error);
        QCOMPARE(seen.value(seen.size() - 2).text, m_path);
        const ModalUser::Seen &asked = seen.last();
        QCOMPARE(asked.text, notShownQuestion(m_path));
        QCOMPARE(asked.caption, kCaption);
        QCOMPARE(asked.buttons, QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(asked.defaultButton, QMessageBox::No);
        QCOMPARE(asked.icon, QMessageBox::Warning);
        if (replace) {
            const QByteArray appended =
                shown.endsWith("\r\n") ? shown + kStamp + "\r\n" : shown + "\r\n" + kStamp;
            QCOMPARE(readFile(m_path), appended);
        } else {
            QCOMPARE(readFile(m_path), content);
            QCOMPARE(m_form->Memo1->text(), shown);
        }
    }

    // A file the load did not find is made by the save, with no question.
    void aFileTheLoadDidNotFindIsMadeUnasked()
    {
        const QString missing = m_dir->filePath("neu.scr");
        m_user->typesFileName(missing);
        m_user->clicks(QMessageBox::Ok);
        m_form->BitBtn2->click();
        m_user->acceptsProposal();
        m_form->BitBtn1->click();
        QCOMPARE(m_user->seen().size(), 3);
        QCOMPARE(readFile(missing), m_form->Memo1->text());
    }

    // The editor's own saves are no other writer's change.
    void ownSavesAskNothing()
    {
        load();
        m_user->acceptsProposal();
        m_form->BitBtn1->click();
        m_user->acceptsProposal();
        m_form->BitBtn1->click();
        QCOMPARE(m_user->seen().size(), 3);
        QCOMPARE(readFile(m_path), kLoaded + kStamp + "\r\n" + kStamp + "\r\n");
    }

    // A file the user picks that is not the loaded one is replaced as always.
    void anotherFileIsReplacedUnasked()
    {
        load();
        const QString other = m_dir->filePath("other.scr");
        QVERIFY(writeTestFile(other, "D someone else's\r\n"));
        m_user->typesFileName(other);
        m_form->BitBtn1->click();
        QCOMPARE(m_user->seen().size(), 2);
        QCOMPARE(readFile(other), kLoaded + kStamp + "\r\n");
    }

    // On close, No to the question keeps the window open with the text.
    void closeKeepsTheWindowOpen()
    {
        m_form.reset();
        bool openAfterNo = false;
        bool changed = false;
        QByteArray theirs;
        QTimer::singleShot(0, [&] {
            m_user->typesFileName(m_path);
            Form1->BitBtn2->click();
            QTest::keyClicks(Form1->Memo1, "typed");
            changed = changeOnDisk(m_path, Change::InPlace);
            theirs = readFile(m_path);
            m_user->pressesEnter();    // Save now? Yes
            m_user->acceptsProposal(); // the save dialog
            m_user->pressesEnter();    // changed on disk: Enter is No
            Form1->close();
            openAfterNo = Form1->isVisible();
            m_user->clicks(QMessageBox::No); // Save now? No
            Form1->close();
        });
        QCOMPARE(
            RunEditor(*qApp,
                      [&](const TIntlSettings &) { return newEditorWindow(m_clock, m_settings); }),
            0);
        QVERIFY(changed);
        QVERIFY(openAfterNo);
        QCOMPARE(m_user->seen().value(3).text, question(m_path));
        QCOMPARE(m_user->seen().value(4).text, QStringLiteral("Save now?"));
        QCOMPARE(readFile(m_path), theirs);
    }

private:
    void load()
    {
        m_user->typesFileName(m_path);
        m_form->BitBtn2->click();
        QCOMPARE(m_form->Memo1->text(), kLoaded);
    }

    FixedClock m_clock{QDate(2026, 12, 22), QTime(9, 5, 7)};
    TIntlSettings m_settings;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ModalUser> m_user;
    std::unique_ptr<TForm1> m_form;
    QString m_path;
};

QTEST_MAIN(TestChangedOnDisk)
#include "tst_changedondisk.moc"
