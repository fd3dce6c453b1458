// A logout through a real session manager: the editor runs as a child of this
// test (the same executable, started with --editor) on a private X server,
// registered with the test's session manager, and answers its own boxes and
// dialogs through the modal helper, as given on its command line.
#include "FixedClock.h"
#include "ModalUser.h"
#include "Startup.h"
#include "TestFiles.h"
#include "Unit1.h"
#include "XvfbServer.h"

#include <QApplication>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

const QString kQuestion = QStringLiteral("Save now?");

// The editor's side. Answers: yes, no, ok, cancel-dialog, name=PATH. Prints
// "ready" once the script is changed, and at the end how often the close
// question came and what went wrong with the answers. "close" on standard
// input closes the window as a user would.
int runEditor(int argc, char **argv)
{
    QApplication app(argc, argv);
    ModalUser user;
    for (const QString &answer : QApplication::arguments().mid(2)) {
        if (answer == "yes")
            user.clicks(QMessageBox::Yes);
        else if (answer == "no")
            user.clicks(QMessageBox::No);
        else if (answer == "ok")
            user.clicks(QMessageBox::Ok);
        else if (answer == "cancel-dialog")
            user.cancelsFileDialog();
        else if (answer.startsWith("name="))
            user.typesFileName(answer.mid(5));
    }

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&input] {
        char line[64] = {};
        if (::read(STDIN_FILENO, line, sizeof line - 1) <= 0)
            input.setEnabled(false);
        else if (qstrncmp(line, "close", 5) == 0 && Form1)
            Form1->close();
    });
    QTimer::singleShot(0, [] {
        QTest::keyClicks(Form1->Memo1, QStringLiteral("Title Hello"));
        std::printf("ready\n");
        std::fflush(stdout);
    });

    const FixedClock clock(QDate(1997, 3, 7), QTime(14, 5, 9));
    const int code = RunEditor(app, [&clock] { return std::make_unique<TForm1>(clock); });
    int asked = 0;
    for (const ModalUser::Seen &seen : user.seen())
        asked += seen.text == kQuestion ? 1 : 0;
    std::printf("asked %d\nproblems %s\n", asked, qPrintable(user.problems()));
    std::fflush(stdout);
    return code;
}

// Reads lines until one starts with one of the prefixes; every line read is kept.
QByteArray waitForLine(QProcess &process, const QList<QByteArray> &prefixes,
                       QList<QByteArray> &lines)
{
    for (;;) {
        while (process.canReadLine()) {
            const QByteArray line = process.readLine().trimmed();
            lines.append(line);
            for (const QByteArray &prefix : prefixes)
                if (line.startsWith(prefix))
                    return line;
        }
        if (!process.waitForReadyRead(30000))
            return {};
    }
}

QByteArray lineStarting(const QList<QByteArray> &lines, const QByteArray &prefix)
{
    for (const QByteArray &line : lines)
        if (line.startsWith(prefix))
            return line;
    return {};
}

} // namespace

class TestSessionEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(!m_x.display().isEmpty(), "Xvfb did not start"); }

    void logoutAsksOnce_data()
    {
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<bool>("ends");
        QTest::addColumn<int>("stamps");
        QTest::newRow("No ends it") << QStringList{"no"} << true << -1;
        QTest::newRow("saved Yes ends it") << QStringList{"yes", "name=%1/saved.scr"} << true << 1;
        QTest::newRow("cancelled dialog ends it")
            << QStringList{"yes", "cancel-dialog"} << true << -1;
        // The save cannot create a file below a plain file, as root neither.
        QTest::newRow("failed save keeps it, the next close asks again")
            << QStringList{"yes", "name=%1/plain/saved.scr", "ok", "no"} << false << -1;
    }
    void logoutAsksOnce()
    {
        QFETCH(QStringList, answers);
        QFETCH(bool, ends);
        QFETCH(int, stamps);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        writeFile(dir.filePath("plain"), "not a folder\n");
        answers.replaceInStrings("%1", dir.path());

        QProcess manager;
        manager.setStandardErrorFile(QProcess::nullDevice());
        manager.start(QStringLiteral(DORVALE_SESSION_MANAGER), {});
        QList<QByteArray> events;
        const QByteArray address = waitForLine(manager, {"address "}, events).mid(8);
        QVERIFY2(!address.isEmpty(), "the session manager did not start");

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("DISPLAY", m_x.display());
        env.remove("WAYLAND_DISPLAY");
        env.insert("SESSION_MANAGER", QString::fromLatin1(address));
        env.insert("ICEAUTHORITY", dir.filePath("iceauthority"));
        env.insert("XDG_CONFIG_HOME", dir.path());
        QProcess editor;
        editor.setProcessEnvironment(env);
        editor.start(QCoreApplication::applicationFilePath(), QStringList{"--editor"} + answers);
        QList<QByteArray> said;
        QCOMPARE(waitForLine(editor, {"ready", "asked"}, said), QByteArray("ready"));
        QCOMPARE(waitForLine(manager, {"registered", "closed"}, events), QByteArray("registered"));

        manager.write("logout\n");
        const QByteArray outcome = waitForLine(manager, {"die", "shutdown-cancelled"}, events);
        QCOMPARE(outcome, QByteArray(ends ? "die" : "shutdown-cancelled"));
        QCOMPARE(events.count("interact-request"), 1);
        if (!ends) {
            QVERIFY2(!editor.waitForFinished(500), "the editor ended after a failed save");
            editor.write("close\n");
        }
        QVERIFY(editor.waitForFinished(30000));
        QCOMPARE(editor.exitStatus(), QProcess::NormalExit);
        QCOMPARE(editor.exitCode(), 0);
        waitForLine(editor, {"problems"}, said);
        QCOMPARE(lineStarting(said, "problems"), QByteArray("problems"));
        QCOMPARE(lineStarting(said, "asked"), ends ? QByteArray("asked 1") : "asked 2");
        QCOMPARE(waitForLine(manager, {"closed"}, events), QByteArray("closed"));
        manager.write("quit\n");
        QVERIFY(manager.waitForFinished(10000));

        if (stamps >= 0) {
            const QByteArray saved = readFile(dir.filePath("saved.scr"));
            QCOMPARE(saved.count("; modified 3/7/97, um 2:05:09 pm"), stamps);
            QVERIFY2(saved.startsWith("Title Hello"), saved.constData());
        } else {
            QVERIFY(!QFileInfo::exists(dir.filePath("saved.scr")));
        }
    }

private:
    XvfbServer m_x;
};

int main(int argc, char *argv[])
{
    if (argc > 1 && qstrcmp(argv[1], "--editor") == 0)
        return runEditor(argc, argv);
    QCoreApplication app(argc, argv);
    TestSessionEnd test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sessionend.moc"
