// Ends the user did not choose, with the real window on a private X server: the
// editor runs as a child of this test (the same executable, started with
// --editor, set up as the program's main sets it up), the test types into it
// through XTest, ends it by a signal, a kill or the loss of its X server, starts
// it again, answers the offer from the keyboard and reads the text back.
#include "storage/RecoveryCopy.h"
#include "tests/support/StepProblems.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WestonServer.h"
#include "tests/support/XProbe.h"
#include "tests/support/XServer.h"
#include "tests/support/XUser.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <unistd.h>

namespace {

const QString kCaption = QStringLiteral("Dorvale - Script Editor v1.0");
const QString kBoxCaption = QStringLiteral("Dorvale Menu Editor 1.0");
const QByteArray kInitialText = "; Created using DV-Script Editor 1.0\r\n";
const QByteArray kQuestionCaption = "quorren error - gabbagabbahey! did you modify it?";
// How long a step may take on a busy machine before it counts as never coming.
constexpr int kPatienceMs = 20000;

struct Shown
{
    QByteArray text;
    QString caption;
    QString openPath;
    QString savePath;
    bool modified = false;
};

// Qt's own end for a lost display: an exit with a failure code, whose number is Qt's
// (1; 255 from Qt 6.8 on Wayland), never a signal, a crash or a hang.
bool endedByTheLostDisplay(const QProcess &process)
{
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() != 0;
}

QString howItEnded(const QProcess &process)
{
    return process.exitStatus() == QProcess::CrashExit
               ? QStringLiteral("ended by a signal")
               : QStringLiteral("exit code %1").arg(process.exitCode());
}

// One editor process on the test's X server, with the test's state folder.
class Editor
{
public:
    ~Editor()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    bool start(const XServer &x, const QString &stateHome)
    {
        QProcessEnvironment env = x.environment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        return start(env, stateHome);
    }

    bool start(QProcessEnvironment env, const QString &stateHome)
    {
        env.insert(QStringLiteral("XDG_STATE_HOME"), stateHome);
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start(QStringLiteral(DORVALE_RECOVERY_EDITOR), {});
        return m_process.waitForStarted(10000);
    }

    qint64 pid() const { return m_process.processId(); }
    QProcess &process() { return m_process; }

    QByteArray command(const QByteArray &line, const QByteArray &until)
    {
        m_process.write(line + '\n');
        QByteArray all;
        for (;;) {
            while (m_process.canReadLine()) {
                const QByteArray got = m_process.readLine();
                all += got;
                if (got.startsWith(until))
                    return all;
            }
            if (!m_process.waitForReadyRead(20000))
                return all;
        }
    }

    Shown dump()
    {
        Shown shown;
        for (const QByteArray &line : command("dump", "end").split('\n')) {
            const QByteArray value = line.mid(line.indexOf(' ') + 1);
            if (line.startsWith("text "))
                shown.text = QByteArray::fromHex(value);
            else if (line.startsWith("caption "))
                shown.caption = QString::fromUtf8(value);
            else if (line.startsWith("open "))
                shown.openPath = QString::fromUtf8(value);
            else if (line.startsWith("save "))
                shown.savePath = QString::fromUtf8(value);
            else if (line.startsWith("modified "))
                shown.modified = value == "1";
        }
        return shown;
    }

private:
    QProcess m_process;
};

QByteArray everyLineByte()
{
    QByteArray bytes;
    for (int b = 1; b < 256; ++b)
        if (b != '\r' && b != '\n')
            bytes.append(char(b));
    return bytes;
}

enum class End { Terminate, HangUp, Interrupt, KillAfterTheCopy, ServerKilled };

} // namespace

class TestRecoveryX11 : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_state = std::make_unique<QTemporaryDir>();
        QVERIFY(m_state->isValid());
        m_x = std::make_unique<XServer>();
        QString why = m_x->start();
        QVERIFY2(why.isEmpty(), qPrintable(why));
        why = m_x->startWindowManager();
        QVERIFY2(why.isEmpty(), qPrintable(why));
        m_user = std::make_unique<XUser>(*m_x);
    }

    void cleanup()
    {
        m_user.reset();
        m_x.reset();
        m_state.reset();
    }

    void anEndWithoutAQuestionKeepsTheText_data()
    {
        QTest::addColumn<End>("end");
        QTest::addColumn<bool>("loaded");
        QTest::newRow("SIGTERM") << End::Terminate << false;
        QTest::newRow("SIGHUP") << End::HangUp << false;
        QTest::newRow("SIGINT") << End::Interrupt << false;
        QTest::newRow("SIGTERM, a loaded file holding every byte") << End::Terminate << true;
        QTest::newRow("kill -9 once the copy is written") << End::KillAfterTheCopy << false;
        QTest::newRow("kill -9 once the copy is written, every byte")
            << End::KillAfterTheCopy << true;
        QTest::newRow("the X server killed") << End::ServerKilled << false;
        QTest::newRow("the X server killed, every byte") << End::ServerKilled << true;
    }
    void anEndWithoutAQuestionKeepsTheText()
    {
        QFETCH(End, end);
        QFETCH(bool, loaded);
        const QString file = m_state->filePath(QStringLiteral("every-byte.scr"));
        QVERIFY(writeTestFile(file, "G 1 1\r\n" + everyLineByte() + "\r\nD end"));
        Editor editor;
        QVERIFY(editor.start(*m_x, m_state->path()));
        QString caption = kCaption;
        QVERIFY(probe().waitForWindow(caption.toUtf8()));
        if (loaded) {
            QCOMPARE(editor.command("load " + file.toUtf8(), "loaded"), QByteArray("loaded \n"));
            caption = QStringLiteral("Script Editor - ") + file;
        }
        typeIntoTheEditingArea(editor, caption, QStringLiteral("Hello Dorvale"));
        // The last key just before the end: no wait has written it yet.
        TRY(m_user->type(QStringLiteral("!"), 0));
        // The key and the dump come by different ways; the dump waits for the key.
        Shown before;
        QTRY_VERIFY_WITH_TIMEOUT((before = editor.dump()).text.endsWith("Hello Dorvale!"), 10000);

        QProcess &process = editor.process();
        switch (end) {
        case End::Terminate:
        case End::HangUp:
        case End::Interrupt: {
            const int number = end == End::Terminate ? SIGTERM
                               : end == End::HangUp  ? SIGHUP
                                                     : SIGINT;
            QVERIFY(::kill(pid_t(editor.pid()), number) == 0);
            QVERIFY(process.waitForFinished(20000));
            // Ended by that signal, as the sender expects.
            QCOMPARE(process.exitStatus(), QProcess::CrashExit);
            QCOMPARE(process.exitCode(), number);
            break;
        }
        case End::KillAfterTheCopy:
            // Nothing runs at a kill: what the copy holds by then is all there is.
            QTRY_COMPARE_WITH_TIMEOUT(copiedText(), before.text, kPatienceMs);
            QVERIFY(::kill(pid_t(editor.pid()), SIGKILL) == 0);
            QVERIFY(process.waitForFinished(20000));
            break;
        case End::ServerKilled: {
            const pid_t server = XUser::childNamed("Xvfb");
            QVERIFY(server > 0);
            QVERIFY(::kill(server, SIGKILL) == 0);
            QVERIFY(process.waitForFinished(20000));
            QVERIFY2(endedByTheLostDisplay(process), qPrintable(howItEnded(process)));
            restartServer();
            break;
        }
        }

        Editor again;
        const Shown restored = restart(again, QStringLiteral("Return"));
        QCOMPARE(restored.text, before.text);
        QVERIFY(restored.modified);
        QCOMPARE(restored.caption, caption);
        QCOMPARE(restored.savePath, loaded ? file : QStringLiteral("*.scr"));
        QCOMPARE(restored.openPath, loaded ? file : QStringLiteral("*.scr"));
    }

    // Qt's Wayland plugin ends the process with _exit() after its warning.
    void theWaylandCompositorKilledKeepsTheText()
    {
        WestonServer weston(1);
        QVERIFY2(weston.isRunning(), "weston does not start (package weston)");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), weston.runtimeDir());
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), WestonServer::socketName());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        Editor editor;
        QVERIFY(editor.start(env, m_state->path()));
        QCOMPARE(editor.command("type Hello Wayland", "typed"), QByteArray("typed\n"));
        const Shown before = editor.dump();
        QVERIFY(before.text.endsWith("Hello Wayland"));
        const pid_t compositor = XUser::childNamed("weston");
        QVERIFY(compositor > 0);
        QVERIFY(::kill(compositor, SIGKILL) == 0);
        QVERIFY(editor.process().waitForFinished(20000));
        QVERIFY2(endedByTheLostDisplay(editor.process()), qPrintable(howItEnded(editor.process())));

        Editor again;
        const Shown restored = restart(again, QStringLiteral("Return"));
        QCOMPARE(restored.text, before.text);
        QVERIFY(restored.modified);
    }

    // Typing on does not put the copy off: it catches up with the text while the
    // keys still come, and a kill then loses only the keys since.
    void killedDuringContinuousTypingKeepsAllButTheLastKeys()
    {
        Editor editor;
        QVERIFY(editor.start(*m_x, m_state->path()));
        QVERIFY(probe().waitForWindow(kCaption.toUtf8()));
        typeIntoTheEditingArea(editor, kCaption, QString());
        QString typing;
        for (int i = 0; i < 20; ++i)
            typing += QStringLiteral("abcdefghij");
        // 20 keys a second for ten seconds.
        TRY(m_user->typeInBackground(typing, 50));
        Shown early;
        QTRY_VERIFY_WITH_TIMEOUT((early = editor.dump()).text.size() > kInitialText.size() + 20,
                                 kPatienceMs);
        QTRY_VERIFY_WITH_TIMEOUT(copiedText().startsWith(early.text), kPatienceMs);
        const Shown atTheCopy = editor.dump();
        QVERIFY(::kill(pid_t(editor.pid()), SIGKILL) == 0);
        QVERIFY(editor.process().waitForFinished(20000));
        m_user = std::make_unique<XUser>(*m_x);

        const QByteArray typedEarly = early.text.mid(kInitialText.size());
        QVERIFY2(typedEarly.size() > 20, typedEarly.constData());
        Editor again;
        const Shown restored = restart(again, QStringLiteral("Return"));
        QVERIFY(restored.text.startsWith(kInitialText));
        const QByteArray typedKept = restored.text.mid(kInitialText.size());
        // All that was there a moment before the kill, and nothing that was not typed.
        QVERIFY2(typedKept.startsWith(typedEarly), typedKept.constData());
        QVERIFY2(typing.toLatin1().startsWith(typedKept), typedKept.constData());
        // The copy came while the keys still came, not once they stopped.
        QVERIFY2(atTheCopy.text.size() < kInitialText.size() + typing.size(),
                 "the typing had ended before the copy caught up");
    }

    // The save dialog's own event loop still takes the signal.
    void aSignalDuringTheSaveDialogKeepsTheText()
    {
        Editor editor;
        QVERIFY(editor.start(*m_x, m_state->path()));
        QVERIFY(probe().waitForWindow(kCaption.toUtf8()));
        typeIntoTheEditingArea(editor, kCaption, QStringLiteral("while saving"));
        const Shown before = editor.dump();
        TRY(m_user->keys({QStringLiteral("alt+s")}));
        QVERIFY(probe().waitForWindow(QByteArrayLiteral("Save As")));
        QVERIFY(::kill(pid_t(editor.pid()), SIGTERM) == 0);
        QVERIFY(editor.process().waitForFinished(20000));
        QCOMPARE(editor.process().exitStatus(), QProcess::CrashExit);
        QCOMPARE(editor.process().exitCode(), SIGTERM);

        Editor again;
        QCOMPARE(restart(again, QStringLiteral("Return")).text, before.text);
    }

    // The program as installed sets itself up the same way.
    void theProgramItselfKeepsTheText()
    {
        QProcess program;
        QProcessEnvironment env = m_x->environment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), m_state->path());
        program.setProcessEnvironment(env);
        program.setStandardErrorFile(QProcess::nullDevice());
        program.start(QStringLiteral(DORVALE_EDITOR), {});
        QVERIFY(program.waitForStarted(10000));
        const xcb_window_t window = probe().waitForWindow(kCaption.toUtf8());
        QVERIFY(window);
        TRY(m_user->focus(program.processId(), kCaption));
        TRY(m_user->keys(
            {QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("ctrl+End")}));
        TRY(m_user->type(QStringLiteral("typed into the program")));
        // Every key in the text, and the signal then: the copy is the signal's to write.
        QVERIFY(probe().waitUntilHandled(window));
        QVERIFY(::kill(pid_t(program.processId()), SIGTERM) == 0);
        QVERIFY(program.waitForFinished(20000));
        QCOMPARE(program.exitStatus(), QProcess::CrashExit);
        QCOMPARE(program.exitCode(), SIGTERM);
        const QList<RecoveryText> kept = copies();
        QCOMPARE(kept.size(), 1);
        QCOMPARE(kept.constFirst().text, kInitialText + "typed into the program");
        QCOMPARE(kept.constFirst().path, QString());
    }

    void noRemovesTheCopy()
    {
        Editor editor;
        QVERIFY(editor.start(*m_x, m_state->path()));
        QVERIFY(probe().waitForWindow(kCaption.toUtf8()));
        typeIntoTheEditingArea(editor, kCaption, QStringLiteral("thrown away"));
        editor.dump();
        QVERIFY(::kill(pid_t(editor.pid()), SIGTERM) == 0);
        QVERIFY(editor.process().waitForFinished(20000));
        QCOMPARE(copies().size(), 1);

        Editor again;
        const Shown shown = restart(again, QStringLiteral("n"));
        QCOMPARE(shown.text, kInitialText);
        QVERIFY(!shown.modified);
        QVERIFY(copies().isEmpty());
    }

    void theCopyGoesWhenNothingIsUnsaved_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("a save") << QStringLiteral("save");
        QTest::newRow("No at the close") << QStringLiteral("no");
        QTest::newRow("undo back to the saved text") << QStringLiteral("undo");
    }
    void theCopyGoesWhenNothingIsUnsaved()
    {
        QFETCH(QString, how);
        Editor editor;
        QVERIFY(editor.start(*m_x, m_state->path()));
        QVERIFY(probe().waitForWindow(kCaption.toUtf8()));
        typeIntoTheEditingArea(editor, kCaption, QStringLiteral("abc"));
        QTRY_COMPARE_WITH_TIMEOUT(copies().size(), 1, 5000);
        const QString saved = m_state->filePath(QStringLiteral("saved.scr"));
        if (how == QLatin1String("save")) {
            TRY(m_user->keys({QStringLiteral("alt+s")}));
            TRY(waitForKeyboard(QByteArrayLiteral("Save As")));
            TRY(m_user->keys({QStringLiteral("ctrl+a")}));
            TRY(m_user->type(saved));
            // The whole name in the field before Enter takes it.
            const xcb_window_t dialog = probe().waitForWindow(QByteArrayLiteral("Save As"));
            QVERIFY(dialog && probe().waitUntilHandled(dialog));
            TRY(m_user->keys({QStringLiteral("Return")}));
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(saved), kPatienceMs);
        } else if (how == QLatin1String("no")) {
            TRY(m_user->keys({QStringLiteral("alt+F4")}));
            TRY(waitForKeyboard(kQuestionCaption));
            TRY(m_user->keys({QStringLiteral("n")}));
            QVERIFY(editor.process().waitForFinished(20000));
            QCOMPARE(editor.process().exitCode(), 0);
        } else {
            TRY(m_user->keys(
                {QStringLiteral("ctrl+z"), QStringLiteral("ctrl+z"), QStringLiteral("ctrl+z")}));
            QCOMPARE(editor.dump().text, kInitialText);
        }
        QTRY_VERIFY_WITH_TIMEOUT(copies().isEmpty(), 5000);
        if (how == QLatin1String("save"))
            QVERIFY(readFile(saved).startsWith(kInitialText + "abc"));
    }

    void closesThatKeepTheCopy_data()
    {
        QTest::addColumn<QStringList>("closeKeys");
        QTest::addColumn<QList<QByteArray>>("windows"); // that each key goes to
        QTest::newRow("Yes, then the save dialog cancelled")
            << QStringList{QStringLiteral("Return"), QStringLiteral("Escape")}
            << QList<QByteArray>{kQuestionCaption, "Save As"};
        QTest::newRow("Escape on the question")
            << QStringList{QStringLiteral("Escape")} << QList<QByteArray>{kQuestionCaption};
    }
    void closesThatKeepTheCopy()
    {
        QFETCH(QStringList, closeKeys);
        QFETCH(QList<QByteArray>, windows);
        Editor editor;
        QVERIFY(editor.start(*m_x, m_state->path()));
        QVERIFY(probe().waitForWindow(kCaption.toUtf8()));
        typeIntoTheEditingArea(editor, kCaption, QStringLiteral("not thrown away"));
        const Shown before = editor.dump();
        TRY(m_user->keys({QStringLiteral("alt+F4")}));
        for (qsizetype i = 0; i < closeKeys.size(); ++i) {
            TRY(waitForKeyboard(windows.value(i)));
            TRY(m_user->keys({closeKeys[i]}));
        }
        QVERIFY(editor.process().waitForFinished(20000));
        QCOMPARE(editor.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(editor.process().exitCode(), 0);

        Editor again;
        const Shown restored = restart(again, QStringLiteral("Return"));
        QCOMPARE(restored.text, before.text);
    }

    void anotherRunningEditorsCopyIsNeverOffered()
    {
        Editor first;
        QVERIFY(first.start(*m_x, m_state->path()));
        QVERIFY(probe().waitForWindow(kCaption.toUtf8()));
        typeIntoTheEditingArea(first, kCaption, QStringLiteral("first editor"));
        const Shown firstText = first.dump();
        Editor second;
        QVERIFY(second.start(*m_x, m_state->path()));
        QTRY_VERIFY_WITH_TIMEOUT(copies().size() == 1, kPatienceMs);
        // Its start is over, the offer of copies with it: nothing was offered.
        TRY(noOfferFrom(second, kCaption));
        typeIntoTheEditingArea(second, kCaption, QStringLiteral("second editor"));
        const Shown secondText = second.dump();
        QVERIFY2(secondText.text.endsWith("second editor"), secondText.text.constData());
        QCOMPARE(first.dump().text, firstText.text);
        QTRY_VERIFY_WITH_TIMEOUT(copies().size() == 2, kPatienceMs);

        QVERIFY(::kill(pid_t(first.pid()), SIGKILL) == 0);
        QVERIFY(first.process().waitForFinished(20000));

        Editor third;
        const Shown restored = restart(third, QStringLiteral("Return"));
        QCOMPARE(restored.text, firstText.text);
        // One question only: the second editor's copy stays its own.
        TRY(noOfferFrom(third, kCaption));
        QCOMPARE(copies().size(), 2);
        QCOMPARE(second.process().state(), QProcess::Running);
    }

    // The program started with a file, as a file manager starts it, beside a new
    // script's copy: Yes brings the new script back as a new script, and a Save
    // that is just accepted replaces nothing.
    void theProgramWithAFileRestoresANewScriptAsNew()
    {
        Editor ended;
        QVERIFY(ended.start(*m_x, m_state->path()));
        QVERIFY(probe().waitForWindow(kCaption.toUtf8()));
        typeIntoTheEditingArea(ended, kCaption, QStringLiteral("a new script"));
        ended.dump();
        QVERIFY(::kill(pid_t(ended.pid()), SIGTERM) == 0);
        QVERIFY(ended.process().waitForFinished(20000));
        const QString named = m_state->filePath(QStringLiteral("G.scr"));
        QVERIFY(writeTestFile(named, "D named on the command line\r\n"));

        QProcess program;
        QProcessEnvironment env = m_x->environment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), m_state->path());
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        program.setProcessEnvironment(env);
        program.setStandardErrorFile(QProcess::nullDevice());
        program.start(QStringLiteral(DORVALE_EDITOR), {named});
        QVERIFY(program.waitForStarted(10000));
        const auto stop = qScopeGuard([&] { stopChild(program); });
        TRY(waitForKeyboard(kBoxCaption.toUtf8()));
        TRY(m_user->keys({QStringLiteral("Return")}));
        QTRY_VERIFY_WITH_TIMEOUT(!probe().waitForWindow(kBoxCaption.toUtf8(), 0), kPatienceMs);
        // The new script's caption, not the named file's.
        const xcb_window_t window = probe().waitForWindow(kCaption.toUtf8());
        QVERIFY(window && probe().waitUntilHandled(window));
        QVERIFY(
            !probe().waitForWindow(QStringLiteral("Script Editor - %1").arg(named).toUtf8(), 0));
        TRY(m_user->focus(program.processId(), kCaption));
        TRY(m_user->keys({QStringLiteral("alt+s")}));
        TRY(waitForKeyboard(QByteArrayLiteral("Save As")));
        const xcb_window_t dialog = probe().waitForWindow(QByteArrayLiteral("Save As"));
        QVERIFY(dialog && probe().waitUntilHandled(dialog));
        // Accepted as proposed: "*.scr" filters the list, it names no file, and
        // the dialog stays to answer the next key.
        TRY(m_user->keys({QStringLiteral("Return")}));
        QVERIFY2(probe().waitUntilHandled(dialog), "the dialog went with the proposed name");
        TRY(m_user->keys({QStringLiteral("Escape")}));
        QTRY_VERIFY_WITH_TIMEOUT(!probe().waitForWindow(QByteArrayLiteral("Save As"), 0),
                                 kPatienceMs);
        // Once the window has handled what came after the dialog, no save is on its way.
        QVERIFY(probe().waitUntilHandled(window));
        QCOMPARE(readFile(named), QByteArray("D named on the command line\r\n"));
    }

private:
    // The text of the one copy in the state folder; empty while there is none.
    QByteArray copiedText() const
    {
        const QList<RecoveryText> kept = copies();
        return kept.size() == 1 ? kept.constFirst().text : QByteArray();
    }

    // Each editor's copy as a kill at this moment would leave it: of its fresh
    // copy and its synced one, the newer. Read by name, the fresh one first: the
    // writer names a synced copy before it removes the fresh one it replaces,
    // so what is read after is never older. (A list of the folder's files may
    // name a fresh copy that is gone when it is read, beside an older synced one.)
    QList<RecoveryText> copies() const
    {
        const QDir folder(m_state->filePath(QStringLiteral("dorvale")));
        QStringList ids;
        for (const QString &name : folder.entryList(QDir::Files)) {
            const QString id = name.section(u'.', 0, 0);
            if (!id.isEmpty() && !ids.contains(id))
                ids.append(id);
        }
        QList<RecoveryText> kept;
        for (const QString &id : std::as_const(ids)) {
            std::optional<RecoveryText> newest;
            quint64 newestSerial = 0;
            for (const char *suffix : {".fresh", ".copy"}) {
                quint64 serial = 0;
                auto copy = DecodeRecoveryText(
                    readFile(folder.filePath(id + QLatin1String(suffix))), &serial);
                if (copy && (!newest || serial > newestSerial)) {
                    newest = std::move(copy);
                    newestSerial = serial;
                }
            }
            if (newest)
                kept.append(*newest);
        }
        return kept;
    }

    void restartServer()
    {
        m_user.reset();
        m_x = std::make_unique<XServer>();
        QString why = m_x->start();
        QVERIFY2(why.isEmpty(), qPrintable(why));
        why = m_x->startWindowManager();
        QVERIFY2(why.isEmpty(), qPrintable(why));
        m_user = std::make_unique<XUser>(*m_x);
    }

    // Focus on the editing area from the keyboard (Save, Load, the area), the caret
    // at the end, then the text.
    void typeIntoTheEditingArea(Editor &editor, const QString &caption, const QString &text)
    {
        TRY(m_user->focus(editor.pid(), caption));
        TRY(m_user->keys(
            {QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("ctrl+End")}));
        if (!text.isEmpty())
            TRY(m_user->type(text));
    }

    // Starts an editor, answers its offer with this key and reads the window back.
    Shown restart(Editor &editor, const QString &answer)
    {
        [&] {
            QVERIFY(editor.start(*m_x, m_state->path()));
            TRY(waitForKeyboard(kBoxCaption.toUtf8()));
            TRY(m_user->keys({answer}));
            QTRY_VERIFY_WITH_TIMEOUT(!probe().waitForWindow(kBoxCaption.toUtf8(), 0), kPatienceMs);
        }();
        return editor.dump();
    }

    // Empty once the window with this title has the keyboard: keys sent before the
    // window manager hands it over would go to the window that had it.
    QString waitForKeyboard(const QByteArray &title)
    {
        XProbe x = probe();
        const xcb_window_t window = x.waitForWindow(title);
        if (!window)
            return QStringLiteral("no window '%1'").arg(QString::fromUtf8(title));
        if (!x.waitForFocus(window))
            return QStringLiteral("'%1' never got the keyboard").arg(QString::fromUtf8(title));
        return {};
    }

    // Empty once the editor has handled an event after its start, the offer of left
    // copies included, and no box of its own is there, shown or on its way.
    QString noOfferFrom(Editor &editor, const QString &caption)
    {
        XProbe x = probe();
        QElapsedTimer clock;
        clock.start();
        xcb_window_t window = 0;
        while (!(window = x.windowOf(editor.pid(), caption.toUtf8())) &&
               clock.elapsed() < kPatienceMs)
            QThread::msleep(20);
        if (!window)
            return QStringLiteral("the editor's window never came");
        if (!x.waitUntilHandled(window))
            return QStringLiteral("the editor never handled an event");
        if (x.windowOf(editor.pid(), kBoxCaption.toUtf8()))
            return QStringLiteral("the editor offered a copy");
        return {};
    }

    std::unique_ptr<QTemporaryDir> m_state;
    // The server as it is now: a killed one is replaced.
    XProbe probe() const { return XProbe(m_x->display()); }

    std::unique_ptr<XServer> m_x;
    std::unique_ptr<XUser> m_user;
};

QTEST_GUILESS_MAIN(TestRecoveryX11)

#include "tst_recovery_x11.moc"
