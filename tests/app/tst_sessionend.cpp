// A logout through a real session manager: the editor runs as a child of this
// test (the same executable, started with --editor) on a private X server,
// registered with the test's session manager, and answers its own boxes and
// dialogs through the modal helper, as given on its command line.
#include "app/Startup.h"
#include "script/IntlSettings.h"
#include "tests/support/FixedClock.h"
#include "tests/support/ModalUser.h"
#include "tests/support/TestFiles.h"
#include "tests/support/XServer.h"
#include "ui/Unit1.h"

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
// question came and what went wrong with the answers. On standard input,
// "close" closes the window and "type" types a letter, as a user would.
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
        else if (qstrncmp(line, "type", 4) == 0 && Form1) {
            QTest::keyClick(Form1->Memo1, Qt::Key_X);
            std::printf("typed\n");
            std::fflush(stdout);
        }
    });
    QTimer::singleShot(0, [] {
        QTest::keyClicks(Form1->Memo1, QStringLiteral("Title Hello"));
        std::printf("ready\n");
        std::fflush(stdout);
    });

    const FixedClock clock(QDate(1997, 3, 7), QTime(14, 5, 9));
    const int code =
        RunEditor(app, [&clock] { return std::make_unique<TForm1>(clock, IntlSettings()); });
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

// The session manager and the editor registered with it, on one X server.
struct Session
{
    QTemporaryDir dir;
    QProcess manager;
    QProcess editor;
    QList<QByteArray> events; // the manager's
    QList<QByteArray> said;   // the editor's

    // Also after a failed check: a manager asked to quit removes its socket.
    ~Session()
    {
        if (editor.state() != QProcess::NotRunning) {
            editor.kill();
            editor.waitForFinished(5000);
        }
        if (manager.state() != QProcess::NotRunning) {
            manager.write("quit\n");
            if (!manager.waitForFinished(5000))
                manager.kill();
            manager.waitForFinished(5000);
        }
    }

    // Empty, or what did not come up.
    QString start(const QString &display, QStringList answers)
    {
        if (!dir.isValid())
            return QStringLiteral("no temporary folder");
        answers.replaceInStrings("%1", dir.path());
        manager.setStandardErrorFile(QProcess::nullDevice());
        manager.start(QStringLiteral(DORVALE_SESSION_MANAGER), {});
        const QByteArray address = waitForLine(manager, {"address "}, events).mid(8);
        if (address.isEmpty())
            return QStringLiteral("the session manager did not start");

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("DISPLAY", display);
        env.remove("WAYLAND_DISPLAY");
        env.insert("SESSION_MANAGER", QString::fromLatin1(address));
        env.insert("ICEAUTHORITY", dir.filePath("iceauthority"));
        env.insert("XDG_CONFIG_HOME", dir.path());
        editor.setProcessEnvironment(env);
        editor.start(QCoreApplication::applicationFilePath(), QStringList{"--editor"} + answers);
        if (waitForLine(editor, {"ready", "asked"}, said) != "ready")
            return QStringLiteral("the editor did not start");
        if (waitForLine(manager, {"registered", "closed"}, events) != "registered")
            return QStringLiteral("the editor did not register with the session manager");
        return {};
    }

    QByteArray outcome() { return waitForLine(manager, {"die", "shutdown-cancelled"}, events); }

    // The editor's exit code, and its report on the close questions.
    void finish(int asked)
    {
        QVERIFY(editor.waitForFinished(30000));
        QCOMPARE(editor.exitStatus(), QProcess::NormalExit);
        QCOMPARE(editor.exitCode(), 0);
        waitForLine(editor, {"problems"}, said);
        QCOMPARE(lineStarting(said, "problems"), QByteArray("problems"));
        QCOMPARE(lineStarting(said, "asked"), "asked " + QByteArray::number(asked));
        QCOMPARE(waitForLine(manager, {"closed"}, events), QByteArray("closed"));
        manager.write("quit\n");
        QVERIFY(manager.waitForFinished(10000));
    }
};

class TestSessionEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        const QString why = m_x.start();
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }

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
        Session session;
        const QString failed = session.start(m_x.display(), answers);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        writeFile(session.dir.filePath("plain"), "not a folder\n");

        session.manager.write("logout\n");
        QCOMPARE(session.outcome(), QByteArray(ends ? "die" : "shutdown-cancelled"));
        QCOMPARE(session.events.count("interact-request"), 1);
        if (!ends) {
            QVERIFY2(!session.editor.waitForFinished(500), "the editor ended after a failed save");
            session.editor.write("close\n");
        }
        session.finish(ends ? 1 : 2);
        if (QTest::currentTestFailed())
            return;

        const QString saved = session.dir.filePath("saved.scr");
        if (stamps >= 0) {
            const QByteArray text = readFile(saved);
            QCOMPARE(text.count("; modified 3/7/97, um 2:05:09 pm"), stamps);
            QVERIFY2(text.startsWith("Title Hello"), text.constData());
        } else {
            QVERIFY(!QFileInfo::exists(saved));
        }
    }

    // Another client refuses the logout after the editor allowed it; the session
    // manager then ends the editor on its own. The answer stands only while the
    // user has done nothing since.
    void logoutCancelledElsewhere_data()
    {
        QTest::addColumn<bool>("typesAfterTheCancel");
        QTest::newRow("nothing done since: ends without a question") << false;
        QTest::newRow("typed since: asks again") << true;
    }
    void logoutCancelledElsewhere()
    {
        QFETCH(bool, typesAfterTheCancel);
        Session session;
        const QString failed = session.start(
            m_x.display(), typesAfterTheCancel ? QStringList{"no", "no"} : QStringList{"no"});
        QVERIFY2(failed.isEmpty(), qPrintable(failed));

        session.manager.write("logout-cancelled\n");
        QCOMPARE(session.outcome(), QByteArray("shutdown-cancelled"));
        if (typesAfterTheCancel) {
            session.editor.write("type\n");
            QCOMPARE(waitForLine(session.editor, {"typed", "asked"}, session.said),
                     QByteArray("typed"));
        }
        session.manager.write("die\n");
        QCOMPARE(session.outcome(), QByteArray("die"));
        session.finish(typesAfterTheCancel ? 2 : 1);
    }

private:
    XServer m_x;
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
