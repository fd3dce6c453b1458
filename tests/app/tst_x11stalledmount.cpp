#include "storage/RecoveryCopy.h"
#include "tests/support/EditorOnX.h"
#include "tests/support/StallingMount.h"
#include "tests/support/StepProblems.h"
#include "tests/support/TestFiles.h"
#include "tests/support/XAnswers.h"
#include "tests/support/XProbe.h"
#include "tests/support/XServer.h"
#include "tests/support/XUser.h"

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

} // namespace

Q_DECLARE_METATYPE(Command)

class TestX11StalledMount : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!privateMountsProblem().isEmpty())
            qWarning("*** NOT MOUNTED: %s. Every row here is SKIPPED; run as root, as CI "
                     "does. ***",
                     qPrintable(privateMountsProblem()));
    }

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
        if (!privateMountsProblem().isEmpty())
            QSKIP("needs a mount namespace of the test's own (root)");
        TRY(mount.problem());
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
                {QStringLiteral("the offer"), startEditor, shows(kBoxCaption)},
                {QStringLiteral("Yes to it"), keys({QStringLiteral("Return")}), gone(kBoxCaption)}};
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
            TRY(saveAs(user, probe, saved));
            QVERIFY2(bytesOf(saved).startsWith(kScript), bytesOf(saved).constData());
            break;
        case Command::Save:
            QVERIFY2(bytesOf(inBacking).startsWith(kScript + "; modified "),
                     bytesOf(inBacking).constData());
            QCOMPARE(QDir(mount.backing())
                         .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                     QStringList{QStringLiteral("route.scr")});
            QVERIFY2(!probe.waitForWindow(kBoxCaption, 0), "an error box came up");
            break;
        case Command::ChangedCheck:
            QCOMPARE(bytesOf(inBacking), kOtherWriters);
            QVERIFY(probe.waitForWindow(loadedCaption, 0));
            break;
        case Command::RecoveryScan:
            QTRY_VERIFY_WITH_TIMEOUT(mainWindow(kDesignCaption), kStepMs);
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
