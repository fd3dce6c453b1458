// A logout through a real session manager: the editor runs as a child of this
// test (session_editor) on a private X server, registered with the test's session
// manager, and answers its own boxes and dialogs through the modal helper, as
// given on its command line.
#include "tests/support/ChildProcess.h"
#include "tests/support/TestFiles.h"
#include "tests/support/XServer.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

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
        stopChild(editor);
        if (manager.state() != QProcess::NotRunning) {
            manager.write("quit\n");
            if (!manager.waitForFinished(5000))
                stopChild(manager);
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

        QProcessEnvironment env = cleanEnvironment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("DISPLAY", display);
        env.insert("SESSION_MANAGER", QString::fromLatin1(address));
        env.insert("ICEAUTHORITY", dir.filePath("iceauthority"));
        env.insert("XDG_CONFIG_HOME", dir.path());
        editor.setProcessEnvironment(env);
        editor.start(QStringLiteral(DORVALE_SESSION_EDITOR), answers);
        if (waitForLine(editor, {"ready", "asked"}, said) != "ready")
            return QStringLiteral("the editor did not start");
        if (waitForLine(manager, {"registered", "closed"}, events) != "registered")
            return QStringLiteral("the editor did not register with the session manager");
        return {};
    }

    QByteArray outcome() { return waitForLine(manager, {"die", "shutdown-cancelled"}, events); }

    // Empty when the editor ended with exit code 0 after asking the close question
    // `asked` times with every answer used, and the manager saw it go; otherwise what
    // differed.
    QString finish(int asked)
    {
        if (!editor.waitForFinished(30000))
            return QStringLiteral("the editor did not end");
        if (editor.exitStatus() != QProcess::NormalExit || editor.exitCode() != 0)
            return QStringLiteral("the editor ended with %1").arg(editor.exitCode());
        waitForLine(editor, {"problems"}, said);
        const QByteArray problems = lineStarting(said, "problems");
        if (problems != "problems")
            return QString::fromUtf8(problems);
        const QByteArray questions = lineStarting(said, "asked");
        if (questions != "asked " + QByteArray::number(asked))
            return QStringLiteral("the close question: ") + QString::fromUtf8(questions);
        if (waitForLine(manager, {"closed"}, events) != "closed")
            return QStringLiteral("the session manager never saw the editor go");
        manager.write("quit\n");
        if (!manager.waitForFinished(10000))
            return QStringLiteral("the session manager did not quit");
        return {};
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
        QVERIFY(writeTestFile(session.dir.filePath("plain"), "not a folder\n"));

        session.manager.write("logout\n");
        QCOMPARE(session.outcome(), QByteArray(ends ? "die" : "shutdown-cancelled"));
        QCOMPARE(session.events.count("interact-request"), 1);
        if (!ends) {
            QVERIFY2(!session.editor.waitForFinished(500), "the editor ended after a failed save");
            session.editor.write("close\n");
        }
        const QString unfinished = session.finish(ends ? 1 : 2);
        QVERIFY2(unfinished.isEmpty(), qPrintable(unfinished));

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
        const QString unfinished = session.finish(typesAfterTheCancel ? 2 : 1);
        QVERIFY2(unfinished.isEmpty(), qPrintable(unfinished));
    }

private:
    XServer m_x;
};

QTEST_GUILESS_MAIN(TestSessionEnd)

#include "tst_sessionend.moc"
