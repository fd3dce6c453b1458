#include "tests/support/EditorOnX.h"
#include "tests/support/StepProblems.h"
#include "tests/support/XAnswers.h"
#include "tests/support/XProbe.h"
#include "tests/support/XServer.h"

#include <QTest>

#include <csignal>

// The answers a desktop asks of a window, asked of the real editor under openbox:
// each comes while the editor runs, none while it is stopped (SIGSTOP, as a window
// thread that waits on a file server), and each again once it goes on.
namespace {

const QByteArray kCaption = "Dorvale - Script Editor v1.0";

enum class Answer { Ping, Repaint, Key };

QString ask(XAnswers &answers, Answer what, xcb_window_t window)
{
    switch (what) {
    case Answer::Ping:
        return answers.ping(window);
    case Answer::Repaint:
        return answers.repaints(window);
    case Answer::Key:
        return answers.takesKey();
    }
    return {};
}

} // namespace

Q_DECLARE_METATYPE(Answer)

class TestXAnswers : public QObject
{
    Q_OBJECT

private slots:
    void onlyARunningWindowAnswers_data()
    {
        QTest::addColumn<Answer>("what");
        QTest::newRow("the window manager's ping") << Answer::Ping;
        QTest::newRow("a repaint of what was covered") << Answer::Repaint;
        QTest::newRow("a key press") << Answer::Key;
    }
    void onlyARunningWindowAnswers()
    {
        QFETCH(Answer, what);
        XServer server;
        TRY(server.start());
        TRY(server.startWindowManager());
        XProbe probe(server.display());
        EditorOnX editor(server, QStringLiteral(DORVALE_EDITOR), {});
        const xcb_window_t window = probe.waitForWindow(kCaption);
        QVERIFY2(window, "the window never appeared");
        QVERIFY(!probe.grabSettled(window).isNull());
        XAnswers answers(server);
        TRY(ask(answers, what, window));

        const pid_t pid = pid_t(editor.process().processId());
        QCOMPARE(::kill(pid, SIGSTOP), 0);
        const QString stopped = ask(answers, what, window);
        QCOMPARE(::kill(pid, SIGCONT), 0);
        QVERIFY2(!stopped.isEmpty(), "a stopped program answered");
        // What it missed it catches up on; then it answers in time again.
        QTRY_VERIFY_WITH_TIMEOUT(answers.ping(window).isEmpty(), 20000);
        TRY(ask(answers, what, window));
        QVERIFY(editor.close(window));
        QCOMPARE(editor.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestXAnswers)
#include "tst_xanswers.moc"
