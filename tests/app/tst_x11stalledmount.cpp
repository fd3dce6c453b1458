#include "storage/RecoveryCopy.h"
#include "tests/support/EditorOnX.h"
#include "tests/support/StallingMount.h"
#include "tests/support/StepProblems.h"
#include "tests/support/TestFiles.h"
#include "tests/support/XAnswers.h"
#include "tests/support/XProbe.h"
#include "tests/support/XServer.h"
#include "tests/support/XUser.h"

#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <optional>
#include <vector>

// A file server that stops answering, with the real program on a private X server
// under openbox: the script or the state folder lies on a mount that holds one kind of
// call until the test lets it go. While the call is held, the window answers the window
// manager's ping, repaints and takes a key, each within a second; once it is let go,
// the command ends as it does on a mount that never held anything (the row without a
// held call is that reference). The recovery copy's own thread writes the copy, so its
// rows show what every row asks of the window's thread. The test reads the outcome in
// the mount's backing folder, never through the mount.
namespace {

const QByteArray kDesignCaption = "Dorvale - Script Editor v1.0";
const QByteArray kBoxCaption = "Dorvale Menu Editor 1.0";
const QByteArray kScript = "T 1\r\nT 22 22\r\nT 333 333 333\r\n";
// As long as the script, so that the check has to read it to see the change.
const QByteArray kOtherWriters = "T 9\r\nT 99 99\r\nT 999 999 999\r\n";
const QByteArray kLeftText = "G 1 1\r\nleft by an editor that ended\r\n";
const QString kLeftId = QStringLiteral("0123456789abcdef");
// How long the window is watched while a call is held: several pings, one repaint, one
// key, each of which must come within XAnswers::kWithinMs.
constexpr int kWatchMs = 2000;
constexpr int kStepMs = 20000;

// What the user does on the mount.
enum class Command {
    Load,           // Load, a path on the mount typed into the open dialog
    Save,           // Save of a script loaded from the mount, proposed there
    ChangedCheck,   // the same Save, after another program changed the file
    RecoveryScan,   // start with the state folder on the mount, a copy left there
    KeeperHandOver, // typing, the state folder on the mount: the copy's own thread writes
};

// One thing the user does, and what shows it has been done.
struct Step
{
    QString what;
    std::function<QString()> act;
    std::function<bool()> reached;
};

QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The stage of a row: the mount with the script in its backing folder, a private X
// server under openbox, the editor started from a shell in the share's folder, and
// the user at the keyboard. The recovery copy goes to a local state folder.
struct Scene
{
    StallingMount mount;
    QTemporaryDir local;
    XServer server;
    std::optional<XProbe> probe;
    std::optional<XUser> user;
    std::unique_ptr<EditorOnX> editor;
    xcb_window_t window = 0;
    QByteArray m_caption;

    // A row that failed with a call still held lets it go first: an editor waiting in
    // the kernel for the mount takes no signal, and would hold up the end of the row.
    ~Scene()
    {
        if (mount.problem().isEmpty())
            mount.release();
    }

    QString start()
    {
        if (!mount.problem().isEmpty())
            return mount.problem();
        if (!local.isValid())
            return QStringLiteral("no temporary folder");
        if (!writeTestFile(inBacking(), kScript))
            return QStringLiteral("cannot write the script");
        QString problem = server.start();
        if (problem.isEmpty())
            problem = server.mergeResources("Xft.dpi: 96");
        if (problem.isEmpty())
            problem = server.startWindowManager();
        if (problem.isEmpty()) {
            probe.emplace(server.display());
            user.emplace(server);
        }
        return problem;
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = server.environment();
        env.insert(QStringLiteral("XDG_STATE_HOME"), local.filePath(QStringLiteral("state")));
        return env;
    }

    QString inBacking() const { return mount.inBacking(QStringLiteral("route.scr")); }
    QByteArray loadedCaption() const
    {
        return "Script Editor - " + mount.onMount(QStringLiteral("route.scr")).toUtf8();
    }

    bool mainWindow(const QByteArray &caption)
    {
        window = probe->waitForWindow(caption, 0);
        if (window)
            m_caption = caption;
        return window != 0;
    }
    // The main window's caption when it was last found.
    QString windowTitle() const { return QString::fromUtf8(m_caption); }

    // The editor from the share's folder; with a script named, until it has loaded it.
    QString startEditor(const QStringList &arguments, const QProcessEnvironment &env,
                        bool waitForLoad = true)
    {
        editor = std::make_unique<EditorOnX>(server, QStringLiteral(DORVALE_EDITOR), arguments,
                                             mount.mountPoint(), env);
        if (!editor->running())
            return QStringLiteral("the editor does not start");
        if (!waitForLoad)
            return {};
        const QByteArray caption = arguments.isEmpty() ? kDesignCaption : loadedCaption();
        QElapsedTimer clock;
        clock.start();
        while (!mainWindow(caption)) {
            if (clock.elapsed() > kStepMs)
                return QStringLiteral("no window ") + QString::fromUtf8(caption);
            QThread::msleep(20);
        }
        return {};
    }

    QString block(const QByteArray &call, const QString &pattern)
    {
        const QString problem = mount.block(call, pattern);
        mount.forgetCalls();
        return problem;
    }

    // Save, and the name the dialog proposes taken.
    QString save()
    {
        // The keys go to the window that has the keyboard: the editor's, first.
        QString problem = user->focus(editor->process().processId(), windowTitle());
        if (problem.isEmpty())
            problem = user->keys({QStringLiteral("alt+s")});
        QElapsedTimer clock;
        clock.start();
        while (problem.isEmpty() && !probe->waitForWindow("Save As", 0)) {
            if (clock.elapsed() > kStepMs)
                return QStringLiteral("no save dialog");
            QThread::msleep(20);
        }
        return problem.isEmpty() ? user->keys({QStringLiteral("Return")}) : problem;
    }

    // A name typed over the one proposed, and taken.
    QString typeIn(const QString &text)
    {
        QString problem = user->keys({QStringLiteral("ctrl+a")});
        if (problem.isEmpty())
            problem = user->type(text, 20);
        if (problem.isEmpty())
            problem = user->keys({QStringLiteral("Return")});
        return problem;
    }

    // The text of the recovery copy in the local state folder; empty while none.
    QByteArray keptText() const
    {
        const QDir folder(local.filePath(QStringLiteral("state/dorvale")));
        QByteArray newest;
        for (const QString &name :
             folder.entryList({QStringLiteral("*.copy"), QStringLiteral("*.fresh")}, QDir::Files)) {
            const auto copy = DecodeRecoveryText(bytesOf(folder.filePath(name)));
            if (copy && copy->text.size() >= newest.size())
                newest = copy->text;
        }
        return newest;
    }

    QStringList backingEntries() const
    {
        return QDir(mount.backing())
            .entryList(QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    }

    // Empty unless the editor's window thread made a call on the mount (of this kind,
    // where one is named) since the calls were last forgotten; else the calls.
    QString nothingOfTheWindowOnTheMount(const QByteArray &kind = {})
    {
        QStringList made;
        const qint64 pid = editor->process().processId();
        // Before it is the editor the process goes to its working folder as a shell
        // would, under this test's name.
        QFile ownName(QStringLiteral("/proc/self/comm"));
        const QByteArray beforeExec =
            ownName.open(QIODevice::ReadOnly) ? ownName.readAll().trimmed() : QByteArray();
        for (const FsCall &call : mount.calls()) {
            if (call.onMainThreadOf(pid) && call.threadName != beforeExec &&
                (kind.isEmpty() || call.call == kind))
                made.append(call.describe());
        }
        return made.isEmpty()
                   ? QString()
                   : QStringLiteral("on the window's thread: ") + made.join(QStringLiteral("; "));
    }

    // Where a run asks for pictures (DORVALE_SCREENSHOTS), the screen once painting
    // has settled.
    void screenshot(const QString &name)
    {
        const QByteArray folder = qgetenv("DORVALE_SCREENSHOTS");
        if (folder.isEmpty())
            return;
        const QRect screen(QPoint(0, 0), server.screenSize());
        QImage last;
        for (int tries = 0; tries < 100; ++tries) {
            QThread::msleep(100);
            const QImage now = probe->grab(screen);
            if (!now.isNull() && now == last)
                break;
            last = now;
        }
        last.save(QFile::decodeName(folder) + u'/' + name);
    }
};

} // namespace

Q_DECLARE_METATYPE(Command)

class TestX11StalledMount : public QObject
{
    Q_OBJECT

private slots:
    void theWindowAnswersWhileACallIsHeld_data()
    {
        QTest::addColumn<Command>("command");
        QTest::addColumn<QByteArray>("call"); // empty: nothing held
        QTest::addColumn<QString>("pattern");
        const struct
        {
            Command command;
            const char *name;
            std::vector<std::pair<const char *, const char *>> calls;
        } commands[] = {
            {Command::Load,
             "Load",
             {{"getattr", "/route.scr"},
              {"open", "/route.scr"},
              {"read", "/route.scr"},
              {"flush", "/route.scr"}}},
            {Command::Save,
             "Save",
             {{"getattr", "/route.scr"},
              {"readdir", "/"},
              {"open", "/route.scr"},
              {"create", "/.route.scr.*"},
              {"write", "/.route.scr.*"},
              {"fsync", "/.route.scr.*"},
              {"rename", "/route.scr"},
              {"fsyncdir", "/"}}},
            {Command::ChangedCheck,
             "the change check",
             {{"open", "/route.scr"}, {"read", "/route.scr"}}},
            {Command::RecoveryScan,
             "the recovery scan at start",
             {{"getattr", "/state/dorvale"},
              {"readdir", "/state/dorvale"},
              {"open", "/state/dorvale/*.lock"},
              {"open", "/state/dorvale/*.copy"},
              {"read", "/state/dorvale/*.copy"}}},
            {Command::KeeperHandOver,
             "the recovery copy's write",
             {{"create", "/state/dorvale/*.tmp-*"},
              {"write", "/state/dorvale/*.tmp-*"},
              {"fsync", "/state/dorvale/*.tmp-*"},
              {"rename", "/state/dorvale/*.copy"}}},
        };
        for (const auto &command : commands) {
            QTest::addRow("%s, nothing held", command.name)
                << command.command << QByteArray() << QString();
            for (const auto &[call, pattern] : command.calls)
                QTest::addRow("%s, %s of %s held", command.name, call, pattern)
                    << command.command << QByteArray(call) << QString::fromLatin1(pattern);
        }
    }
    void theWindowAnswersWhileACallIsHeld()
    {
        QFETCH(Command, command);
        QFETCH(QByteArray, call);
        QFETCH(QString, pattern);
        StallingMount mount;
        STALLING_MOUNT_OR_CANNOT_RUN_HERE(mount);
        QTemporaryDir local;
        QVERIFY(local.isValid());
        XServer server;
        TRY(server.start());
        TRY(server.mergeResources("Xft.dpi: 96"));
        TRY(server.startWindowManager());
        XProbe probe(server.display());
        XUser user(server);

        const QString onMount = mount.onMount(QStringLiteral("route.scr"));
        const QString inBacking = mount.inBacking(QStringLiteral("route.scr"));
        const QString saved = local.filePath(QStringLiteral("saved.scr"));
        QVERIFY(writeTestFile(inBacking, kScript));
        QProcessEnvironment environment = server.environment();
        QStringList arguments;
        QString workingFolder = local.path();
        if (command == Command::Save || command == Command::ChangedCheck) {
            // Started from a shell in the share's folder with the script's name.
            arguments = QStringList{QStringLiteral("route.scr")};
            workingFolder = mount.mountPoint();
        }
        if (command == Command::RecoveryScan || command == Command::KeeperHandOver)
            environment.insert(QStringLiteral("XDG_STATE_HOME"),
                               mount.onMount(QStringLiteral("state")));
        if (command == Command::RecoveryScan)
            QVERIFY(leaveACopy(mount.inBacking(QStringLiteral("state/dorvale"))));

        std::unique_ptr<EditorOnX> editor;
        xcb_window_t window = 0;
        const auto startEditor = [&] {
            editor = std::make_unique<EditorOnX>(server, QStringLiteral(DORVALE_EDITOR), arguments,
                                                 workingFolder, environment);
            return editor->running() ? QString() : QStringLiteral("the editor does not start");
        };
        const auto mainWindow = [&](const QByteArray &caption) {
            window = probe.waitForWindow(caption, 0);
            return window != 0;
        };
        const auto shows = [&](const QByteArray &title) {
            return [&probe, title] { return probe.waitForWindow(title, 0) != 0; };
        };
        const auto gone = [&](const QByteArray &title) {
            return [&probe, title] { return probe.waitForWindow(title, 0) == 0; };
        };
        const auto keys = [&](const QStringList &names) {
            return [&user, names] { return user.keys(names); };
        };
        const auto typeIn = [&](const QString &text) {
            return [&user, text] {
                QString problem = user.keys({QStringLiteral("ctrl+a")});
                if (problem.isEmpty())
                    problem = user.type(text, 20);
                if (problem.isEmpty())
                    problem = user.keys({QStringLiteral("Return")});
                return problem;
            };
        };
        const QByteArray loadedCaption = "Script Editor - " + onMount.toUtf8();

        std::vector<Step> steps;
        switch (command) {
        case Command::Load:
            TRY(startEditor());
            QTRY_VERIFY_WITH_TIMEOUT(mainWindow(kDesignCaption), kStepMs);
            steps = {
                {QStringLiteral("the open dialog"), keys({QStringLiteral("alt+l")}), shows("Open")},
                {QStringLiteral("the load"), typeIn(onMount),
                 [&] { return mainWindow(loadedCaption); }}};
            break;
        case Command::Save:
        case Command::ChangedCheck:
            TRY(startEditor());
            QTRY_VERIFY_WITH_TIMEOUT(mainWindow(loadedCaption), kStepMs);
            if (command == Command::ChangedCheck)
                QVERIFY(writeTestFile(inBacking, kOtherWriters));
            steps = {{QStringLiteral("the save dialog"), keys({QStringLiteral("alt+s")}),
                      shows("Save As")}};
            if (command == Command::Save) {
                steps.push_back({QStringLiteral("the save"), keys({QStringLiteral("Return")}),
                                 [&] { return bytesOf(inBacking).contains("; modified"); }});
            } else {
                steps.push_back({QStringLiteral("the question"), keys({QStringLiteral("Return")}),
                                 shows(kDesignCaption)});
                steps.push_back({QStringLiteral("No to it"), keys({QStringLiteral("n")}),
                                 gone(kDesignCaption)});
            }
            break;
        case Command::KeeperHandOver:
            TRY(startEditor());
            QTRY_VERIFY_WITH_TIMEOUT(mainWindow(kDesignCaption), kStepMs);
            TRY(user.focus(editor->process().processId(), QString::fromLatin1(kDesignCaption)));
            // Save, Load, then the editing area, the caret at its end.
            TRY(user.keys(
                {QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("ctrl+End")}));
            steps = {{QStringLiteral("the copy"), [&] { return user.type(QStringLiteral("abc")); },
                      [&] { return leftText(mount).endsWith("abc"); }}};
            break;
        case Command::RecoveryScan:
            steps = {
                {QStringLiteral("the offer"), startEditor, [&probe] { return anEditorBox(probe); }},
                {QStringLiteral("Yes to it"), keys({QStringLiteral("Return")}),
                 [&probe] { return !anEditorBox(probe); }}};
            break;
        }

        if (!call.isEmpty())
            TRY(mount.block(call, pattern));
        // Whatever stops the row, nothing stays held while the editor is stopped.
        const auto letGo = qScopeGuard([&] { mount.release(); });
        QString answers;
        QStringList heldCalls;
        std::optional<FsCall> held;
        // The window watched once a call is held, then the call let go.
        const auto heldNow = [&](int waitMs) {
            if (held || call.isEmpty() || !(held = mount.waitForHeld(waitMs)))
                return false;
            const qint64 pid = editor->process().processId();
            answers = watch(server, probe, window);
            if (!answers.isEmpty())
                answers += QStringLiteral("; the window's thread waits in ") + waitingIn(pid);
            for (std::optional<FsCall> more = held; more; more = mount.waitForHeld(0))
                heldCalls.append(describe(*more, pid));
            mount.release();
            return true;
        };
        for (const Step &step : steps) {
            TRY(step.act());
            QElapsedTimer clock;
            clock.start();
            while (!step.reached() && clock.elapsed() < kStepMs) {
                if (heldNow(20))
                    clock.start();
                QThread::msleep(20);
            }
            QVERIFY2(step.reached(), qPrintable(step.what + QStringLiteral(" never came")));
        }
        // A call after the last thing the user sees (the folder's sync after the rename).
        if (!call.isEmpty()) {
            heldNow(5000);
            QVERIFY2(held, qPrintable(QStringLiteral("the command made no %1 of %2")
                                          .arg(QString::fromLatin1(call), pattern)));
        }

        // As without the hold.
        switch (command) {
        case Command::Load:
            TRY(user.focus(editor->process().processId(), QString::fromUtf8(loadedCaption)));
            TRY(saveAs(user, probe, saved));
            QVERIFY2(bytesOf(saved).startsWith(kScript), bytesOf(saved).constData());
            break;
        case Command::Save:
            QVERIFY2(bytesOf(inBacking).startsWith(kScript + "; modified "),
                     bytesOf(inBacking).constData());
            QCOMPARE(QDir(mount.backing())
                         .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                     QStringList{QStringLiteral("route.scr")});
            // The save has ended once a box that said it waits has gone (on a loaded
            // machine the mount's own calls may take that long).
            QTRY_VERIFY_WITH_TIMEOUT(!aWaitingBox(probe), kStepMs);
            QVERIFY2(!anEditorBox(probe), "an error box came up");
            break;
        case Command::ChangedCheck:
            QCOMPARE(bytesOf(inBacking), kOtherWriters);
            QVERIFY(probe.waitForWindow(loadedCaption, 0));
            break;
        case Command::RecoveryScan:
            QTRY_VERIFY_WITH_TIMEOUT(mainWindow(kDesignCaption), kStepMs);
            TRY(user.focus(editor->process().processId(), QString::fromUtf8(kDesignCaption)));
            TRY(saveAs(user, probe, saved));
            QVERIFY2(bytesOf(saved).startsWith(kLeftText), bytesOf(saved).constData());
            break;
        case Command::KeeperHandOver:
            QCOMPARE(leftText(mount), QByteArray("; Created using DV-Script Editor 1.0\r\nabc"));
            QCOMPARE(QDir(mount.inBacking(QStringLiteral("state/dorvale")))
                         .entryList({QStringLiteral("*.tmp-*")}, QDir::Files),
                     QStringList());
            break;
        }
        QVERIFY2(answers.isEmpty(),
                 qPrintable(QStringLiteral("while %1 was held: %2")
                                .arg(heldCalls.join(QStringLiteral("; ")), answers)));
    }

    // The user leaves while a save of the script waits on the mount: the window goes at
    // once, the text is in the recovery copy in the state folder (not on the mount)
    // meanwhile, and once the mount answers the save ends as a save does, with nothing
    // half-written beside the file, and the editor ends by itself.
    void leavingWhileASaveWaitsKeepsTheText_data()
    {
        QTest::addColumn<bool>("logout");
        QTest::addColumn<QByteArray>("call");
        QTest::addColumn<QString>("pattern");
        for (const bool logout : {false, true}) {
            for (const auto &[call, pattern] :
                 {std::pair{"write", "/.route.scr.*"}, std::pair{"rename", "/route.scr"}})
                QTest::addRow("%s, %s held", logout ? "logout" : "window closed", call)
                    << logout << QByteArray(call) << QString::fromLatin1(pattern);
        }
    }
    void leavingWhileASaveWaitsKeepsTheText()
    {
        QFETCH(bool, logout);
        QFETCH(QByteArray, call);
        QFETCH(QString, pattern);
        Scene scene;
        STALLING_MOUNT_OR_CANNOT_RUN_HERE(scene.mount);
        TRY(scene.start());
        QProcess manager;
        QProcessEnvironment environment = scene.environment();
        const auto stopManager = qScopeGuard([&] {
            if (manager.state() != QProcess::NotRunning) {
                manager.write("quit\n");
                if (!manager.waitForFinished(5000))
                    stopChild(manager);
            }
        });
        QList<QByteArray> events;
        if (logout) {
            manager.setStandardErrorFile(QProcess::nullDevice());
            manager.start(QStringLiteral(DORVALE_SESSION_MANAGER), {});
            const QByteArray address = managerSaid(manager, {"address "}, events).mid(8);
            QVERIFY2(!address.isEmpty(), "the session manager did not start");
            environment.insert(QStringLiteral("SESSION_MANAGER"), QString::fromLatin1(address));
            environment.insert(QStringLiteral("ICEAUTHORITY"),
                               scene.local.filePath(QStringLiteral("iceauthority")));
        }
        TRY(scene.startEditor({QStringLiteral("route.scr")}, environment));
        if (logout)
            QCOMPARE(managerSaid(manager, {"registered", "closed"}, events),
                     QByteArray("registered"));
        TRY(scene.block(call, pattern));
        TRY(scene.save());
        QVERIFY2(scene.mount.waitForHeld(kStepMs), "the save made no such call");
        // The box says what the editor waits for.
        QElapsedTimer clock;
        clock.start();
        while (!aWaitingBox(*scene.probe) && clock.elapsed() < kStepMs)
            QThread::msleep(20);
        const bool boxShown = aWaitingBox(*scene.probe);
        scene.screenshot(QStringLiteral("waiting-box-%1.png").arg(QString::fromLatin1(call)));

        if (logout)
            manager.write("logout\n");
        else
            QVERIFY(scene.editor->close(scene.window));
        QTRY_VERIFY_WITH_TIMEOUT(!scene.probe->waitForWindow(scene.loadedCaption(), 0), kStepMs);
        QTRY_VERIFY_WITH_TIMEOUT(scene.keptText().startsWith(kScript + "; modified "), kStepMs);
        if (logout)
            QCOMPARE(managerSaid(manager, {"die", "shutdown-cancelled"}, events),
                     QByteArray("die"));
        // Still at the save, as long as the mount holds it.
        QVERIFY(scene.editor->running());
        QVERIFY2(scene.nothingOfTheWindowOnTheMount(call).isEmpty(),
                 qPrintable(scene.nothingOfTheWindowOnTheMount(call)));

        TRY(scene.mount.release());
        QCOMPARE(scene.editor->exitCode(kStepMs), 0);
        const QByteArray saved = bytesOf(scene.inBacking());
        QVERIFY2(saved.startsWith(kScript + "; modified ") && saved.count("; modified") == 1,
                 saved.constData());
        QCOMPARE(scene.backingEntries(), QStringList{QStringLiteral("route.scr")});
        // Saved: nothing is left to offer.
        QCOMPARE(scene.keptText(), QByteArray());
        QVERIFY2(boxShown, "no box said what the editor waited for");
    }

    // A save the user gave up on, the editor killed while the mount held it: once the
    // mount answers, the file is the old text or the new one whole, and the next save,
    // of the text the next start offers back, knows which: it asks nothing, and
    // nothing half-written stays beside the file.
    void aSaveGivenUpLeavesTheFileWhole_data()
    {
        QTest::addColumn<QByteArray>("call");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("newText");
        QTest::newRow("write held: the old text")
            << QByteArray("write") << QStringLiteral("/.route.scr.*") << false;
        QTest::newRow("rename held: the new text")
            << QByteArray("rename") << QStringLiteral("/route.scr") << true;
    }
    void aSaveGivenUpLeavesTheFileWhole()
    {
        QFETCH(QByteArray, call);
        QFETCH(QString, pattern);
        QFETCH(bool, newText);
        Scene scene;
        STALLING_MOUNT_OR_CANNOT_RUN_HERE(scene.mount);
        TRY(scene.start());
        TRY(scene.startEditor({QStringLiteral("route.scr")}, scene.environment()));
        TRY(scene.block(call, pattern));
        TRY(scene.save());
        QVERIFY2(scene.mount.waitForHeld(kStepMs), "the save made no such call");
        // The copy of the text with its stamp, written while the save waits.
        QTRY_VERIFY_WITH_TIMEOUT(scene.keptText().startsWith(kScript + "; modified "), kStepMs);
        const QByteArray given = scene.keptText();
        scene.editor->process().kill();
        TRY(scene.mount.release());
        QVERIFY(scene.editor->process().waitForFinished(kStepMs));
        QCOMPARE(bytesOf(scene.inBacking()), newText ? given : kScript);

        TRY(scene.startEditor({}, scene.environment()));
        QTRY_VERIFY_WITH_TIMEOUT(anEditorBox(*scene.probe), kStepMs);
        TRY(scene.user->keys({QStringLiteral("Return")}));
        QTRY_VERIFY_WITH_TIMEOUT(scene.mainWindow(scene.loadedCaption()), kStepMs);
        TRY(scene.save());
        QElapsedTimer clock;
        clock.start();
        while (bytesOf(scene.inBacking()).count("; modified") < 2 && clock.elapsed() < kStepMs) {
            QVERIFY2(!scene.probe->waitForWindow(kDesignCaption, 0),
                     "the save asked before replacing the file");
            QThread::msleep(20);
        }
        const QByteArray saved = bytesOf(scene.inBacking());
        QVERIFY2(saved.startsWith(given) && saved.count("; modified") == 2, saved.constData());
        QCOMPARE(scene.backingEntries(), QStringList{QStringLiteral("route.scr")});
    }

    // The dialogs open at once while the mount their folder and proposed file are on
    // holds every look at a name or a folder, and a save or load elsewhere goes ahead
    // meanwhile; the window's thread never waits on the mount for them.
    void theDialogsOpenWhileTheMountHolds_data()
    {
        QTest::addColumn<bool>("saving");
        QTest::addColumn<QByteArray>("call");
        for (const bool saving : {true, false}) {
            for (const char *call : {"getattr", "readdir"})
                QTest::addRow("%s, every %s held", saving ? "Save" : "Load", call)
                    << saving << QByteArray(call);
        }
    }
    void theDialogsOpenWhileTheMountHolds()
    {
        QFETCH(bool, saving);
        QFETCH(QByteArray, call);
        Scene scene;
        STALLING_MOUNT_OR_CANNOT_RUN_HERE(scene.mount);
        TRY(scene.start());
        const QString elsewhere = scene.local.filePath(QStringLiteral("elsewhere.scr"));
        if (!saving)
            QVERIFY(writeTestFile(elsewhere, kOtherWriters));
        // Started in the share's folder with the script: the dialogs start there, and
        // Save proposes the script.
        TRY(scene.startEditor({QStringLiteral("route.scr")}, scene.environment()));
        TRY(scene.block(call, QStringLiteral("*")));
        scene.mount.forgetCalls();
        TRY(scene.user->focus(scene.editor->process().processId(), scene.windowTitle()));
        TRY(scene.user->keys({saving ? QStringLiteral("alt+s") : QStringLiteral("alt+l")}));
        const QByteArray dialog = saving ? "Save As" : "Open";
        QTRY_VERIFY_WITH_TIMEOUT(scene.probe->waitForWindow(dialog, 0), kStepMs);
        XAnswers answers(scene.server);
        TRY(answers.ping(scene.window));
        TRY(scene.typeIn(elsewhere));
        if (saving) {
            QTRY_VERIFY_WITH_TIMEOUT(bytesOf(elsewhere).startsWith(kScript + "; modified "),
                                     kStepMs);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(scene.mainWindow("Script Editor - " + elsewhere.toUtf8()),
                                     kStepMs);
        }
        TRY(answers.ping(scene.window));
        QVERIFY2(scene.nothingOfTheWindowOnTheMount(call).isEmpty(),
                 qPrintable(scene.nothingOfTheWindowOnTheMount(call)));
        TRY(scene.mount.release());
        QCOMPARE(bytesOf(scene.inBacking()), kScript);
        QVERIFY2(!anEditorBox(*scene.probe), "an error box came up");
    }

    // From its start to its first paint and the offer of what an ended editor left,
    // the window's thread never touches the state folder's file system, nor the
    // script's when one is named: the recovery scan, its locks, the copy's place, the
    // load are all made elsewhere.
    void theStartLeavesTheMountToOtherThreads_data()
    {
        QTest::addColumn<QString>("left"); // what an ended editor left
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("named"); // the script on the mount named at the start
        QTest::newRow("nothing left") << QString() << QString() << false;
        QTest::newRow("a copy left, restored") << kLeftId << QStringLiteral("Return") << false;
        QTest::newRow("a copy left, thrown away") << kLeftId << QStringLiteral("n") << false;
        QTest::newRow("a script named, a copy left, kept")
            << kLeftId << QStringLiteral("Escape") << true;
    }
    void theStartLeavesTheMountToOtherThreads()
    {
        QFETCH(QString, left);
        QFETCH(QString, answer);
        QFETCH(bool, named);
        Scene scene;
        STALLING_MOUNT_OR_CANNOT_RUN_HERE(scene.mount);
        TRY(scene.start());
        QProcessEnvironment environment = scene.environment();
        environment.insert(QStringLiteral("XDG_STATE_HOME"),
                           scene.mount.onMount(QStringLiteral("state")));
        const QString folder = scene.mount.inBacking(QStringLiteral("state/dorvale"));
        if (!left.isEmpty())
            QVERIFY(leaveACopy(folder));
        const QStringList arguments =
            named ? QStringList{QStringLiteral("route.scr")} : QStringList();
        TRY(scene.startEditor(arguments, environment, false));
        QTRY_VERIFY_WITH_TIMEOUT(scene.mainWindow(named ? scene.loadedCaption() : kDesignCaption),
                                 kStepMs);
        XAnswers answers(scene.server);
        if (!left.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(anEditorBox(*scene.probe), kStepMs);
            TRY(scene.user->keys({answer}));
            QTRY_VERIFY_WITH_TIMEOUT(!anEditorBox(*scene.probe), kStepMs);
        }
        TRY(answers.answers(scene.window));
        // Typed text goes to the copy in the folder, by the copy's own threads; a copy
        // left and kept stays beside it.
        const QByteArray caption = named ? scene.loadedCaption() : kDesignCaption;
        TRY(scene.user->focus(scene.editor->process().processId(), QString::fromUtf8(caption)));
        TRY(scene.user->keys(
            {QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("ctrl+End")}));
        TRY(scene.user->type(QStringLiteral("typed")));
        const qsizetype copies = answer == QLatin1String("Escape") ? 2 : 1;
        QTRY_COMPARE_WITH_TIMEOUT(
            QDir(folder).entryList({QStringLiteral("*.copy")}, QDir::Files).size(), copies,
            kStepMs);
        QVERIFY2(scene.nothingOfTheWindowOnTheMount().isEmpty(),
                 qPrintable(scene.nothingOfTheWindowOnTheMount()));
    }

private:
    // The window as a desktop sees it for a while: the ping again and again, then a
    // repaint and a key. The first thing it failed to do, or empty.
    static QString watch(XServer &server, XProbe &probe, xcb_window_t window)
    {
        // A window that is not there yet has not come up during the hold.
        if (!window)
            window = probe.waitForWindow(kDesignCaption, XAnswers::kWithinMs);
        if (!window)
            return QStringLiteral("the window did not come up");
        XAnswers answers(server);
        QElapsedTimer clock;
        clock.start();
        QString problem;
        while (problem.isEmpty() && clock.elapsed() < kWatchMs) {
            problem = answers.ping(window);
            QThread::msleep(50);
        }
        if (problem.isEmpty())
            problem = answers.repaints(window);
        if (problem.isEmpty())
            problem = answers.takesKey();
        return problem;
    }

    // A box of the editor's (an error, a question, an offer) other than the one that
    // says what it waits for. A waiting box that goes between the two looks has no role
    // left to read; one still there after its role was read is what it says.
    static bool anEditorBox(XProbe &probe)
    {
        for (const xcb_window_t box : probe.windowsTitled(kBoxCaption)) {
            if (probe.role(box) != "waiting" && probe.windowsTitled(kBoxCaption).contains(box))
                return true;
        }
        return false;
    }
    static bool aWaitingBox(XProbe &probe)
    {
        for (const xcb_window_t box : probe.windowsTitled(kBoxCaption)) {
            if (probe.role(box) == "waiting")
                return true;
        }
        return false;
    }

    // Reads the session manager's lines until one starts with one of the prefixes.
    static QByteArray managerSaid(QProcess &manager, const QList<QByteArray> &prefixes,
                                  QList<QByteArray> &lines)
    {
        for (;;) {
            while (manager.canReadLine()) {
                const QByteArray line = manager.readLine().trimmed();
                lines.append(line);
                for (const QByteArray &prefix : prefixes) {
                    if (line.startsWith(prefix))
                        return line;
                }
            }
            if (!manager.waitForReadyRead(kStepMs))
                return {};
        }
    }

    // Where the kernel keeps the process's main thread: a FUSE request that waits for
    // its answer (request_wait_answer), or a lock behind one (fuse_lock_inode).
    static QString waitingIn(qint64 pid)
    {
        QFile stack(QStringLiteral("/proc/%1/task/%1/stack").arg(pid));
        if (!stack.open(QIODevice::ReadOnly))
            return QStringLiteral("(its kernel stack is not readable)");
        QStringList frames;
        for (const QByteArray &line : stack.readAll().split('\n')) {
            const QByteArray frame = line.mid(line.indexOf(' ') + 1).split('+').constFirst();
            if (!frame.isEmpty() && frames.size() < 4)
                frames.append(QString::fromLatin1(frame));
        }
        return frames.join(QStringLiteral(" < "));
    }

    static QString describe(const FsCall &call, qint64 pid)
    {
        return QStringLiteral("%1 of %2 on %3")
            .arg(QString::fromLatin1(call.call), call.path,
                 call.onMainThreadOf(pid) ? QStringLiteral("the window's own thread")
                                          : QStringLiteral("thread %1 (%2)")
                                                .arg(call.thread)
                                                .arg(QString::fromLocal8Bit(call.threadName)));
    }

    // The text of the one recovery copy in the mount's state folder; empty while none.
    static QByteArray leftText(const StallingMount &mount)
    {
        const QDir folder(mount.inBacking(QStringLiteral("state/dorvale")));
        const QStringList copies = folder.entryList({QStringLiteral("*.copy")}, QDir::Files);
        if (copies.size() != 1)
            return {};
        const auto copy = DecodeRecoveryText(bytesOf(folder.filePath(copies.first())));
        return copy ? copy->text : QByteArray();
    }

    // A copy an editor that ended left in the state folder, and its lock file.
    static bool leaveACopy(const QString &folder)
    {
        if (!QDir().mkpath(folder) ||
            !QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            return false;
        const QByteArray copy = EncodeRecoveryText({QString(), 1700000000000, kLeftText});
        const QString copyFile = folder + u'/' + kLeftId + QStringLiteral(".copy");
        return writeTestFile(copyFile, copy) &&
               QFile::setPermissions(copyFile, QFile::ReadOwner | QFile::WriteOwner) &&
               writeTestFile(folder + u'/' + kLeftId + QStringLiteral(".lock"), {});
    }

    // Saves the text to a local file through the save dialog.
    static QString saveAs(XUser &user, XProbe &probe, const QString &path)
    {
        QString problem = user.keys({QStringLiteral("alt+s")});
        if (!problem.isEmpty())
            return problem;
        QElapsedTimer clock;
        clock.start();
        while (!probe.waitForWindow("Save As", 0)) {
            if (clock.elapsed() > kStepMs)
                return QStringLiteral("no save dialog");
            QThread::msleep(20);
        }
        problem = user.keys({QStringLiteral("ctrl+a")});
        if (problem.isEmpty())
            problem = user.type(path, 20);
        if (problem.isEmpty())
            problem = user.keys({QStringLiteral("Return")});
        clock.start();
        while (problem.isEmpty() && !bytesOf(path).contains("; modified")) {
            if (clock.elapsed() > kStepMs)
                return QStringLiteral("nothing saved to ") + path;
            QThread::msleep(20);
        }
        return problem;
    }
};

DORVALE_STALLING_MOUNT_TEST_MAIN(TestX11StalledMount)
#include "tst_x11stalledmount.moc"
