#include "tests/support/DesignLayouts.h"
#include "tests/support/EditorOnX.h"
#include "tests/support/StepProblems.h"
#include "tests/support/XProbe.h"
#include "tests/support/XServer.h"
#include "tests/support/XUser.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <sys/prctl.h>

#include <csignal>

// Characters typed through a real X server's keyboard, as xdotool sends them, pasted
// from another program's clipboard (xclip), or committed by a real input method (ibus
// with a table engine): what the editing area shows and what the save writes are the
// same text.
namespace {

const QByteArray kCaption = "Dorvale - Script Editor v1.0";
const QByteArray kErrorCaption = "Dorvale Menu Editor 1.0";
const QByteArray kFirstLine = "; Created using DV-Script Editor 1.0\r\n";

enum class Entry { Typed, Pasted };

// The ibus daemon as a desktop session starts it for the user of an X display: its own
// bus, whose address it writes into the bus file under the user's configuration
// folder, where Qt's ibus input context finds it. No panel, no configuration service:
// its settings are the defaults, kept in memory, none of the machine's user's.
class InputMethodDaemon
{
public:
    explicit InputMethodDaemon(XServer &server) : m_server(server) {}
    ~InputMethodDaemon()
    {
        QDBusConnection::disconnectFromBus(kConnection);
        stopChild(m_daemon);
    }
    InputMethodDaemon(const InputMethodDaemon &) = delete;
    InputMethodDaemon &operator=(const InputMethodDaemon &) = delete;

    // Empty once its bus answers.
    QString start()
    {
        QProcessEnvironment env = m_server.environment();
        env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        m_daemon.setProcessEnvironment(env);
        m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_daemon.setStandardOutputFile(QProcess::nullDevice());
        m_daemon.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_daemon.start(QStringLiteral("ibus-daemon"), {QStringLiteral("--panel=disable"),
                                                       QStringLiteral("--emoji-extension=disable"),
                                                       QStringLiteral("--config=disable")});
        if (!m_daemon.waitForStarted(10000))
            return QStringLiteral("ibus-daemon does not start (package ibus)");
        // MACHINE-ID-unix-DISPLAYNUMBER, as ibus and Qt both name it.
        const QDir folder(env.value(QStringLiteral("XDG_CONFIG_HOME")) +
                          QStringLiteral("/ibus/bus"));
        const QString suffix = QStringLiteral("-unix-") + m_server.display().mid(1);
        for (QDeadlineTimer deadline(60000); m_address.isEmpty(); QThread::msleep(50)) {
            if (deadline.hasExpired() || m_daemon.state() != QProcess::Running)
                return QStringLiteral("ibus-daemon wrote no bus file");
            for (const QString &name : folder.entryList(QDir::Files)) {
                QFile file(folder.filePath(name));
                if (!name.endsWith(suffix) || !file.open(QIODevice::ReadOnly))
                    continue;
                for (const QByteArray &line : file.readAll().split('\n')) {
                    if (line.startsWith("IBUS_ADDRESS="))
                        m_address = QString::fromUtf8(line.mid(13));
                }
            }
        }
        if (!QDBusConnection::connectToBus(m_address, kConnection).isConnected())
            return QStringLiteral("the ibus bus does not answer at ") + m_address;
        return {};
    }

    // The engine every input context gets from now on, as the user picks it.
    QString useEngine(const QString &name)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.IBus"), QStringLiteral("/org/freedesktop/IBus"),
            QStringLiteral("org.freedesktop.IBus"), QStringLiteral("SetGlobalEngine"));
        call << name;
        const QDBusMessage reply = QDBusConnection(kConnection).call(call, QDBus::Block, 60000);
        return reply.type() == QDBusMessage::ReplyMessage
                   ? QString()
                   : QStringLiteral("ibus has no engine %1 (package ibus-table-latex): %2")
                         .arg(name, reply.errorMessage());
    }

private:
    static inline const QString kConnection = QStringLiteral("ibus");
    XServer &m_server;
    QProcess m_daemon;
    QString m_address;
};

} // namespace

Q_DECLARE_METATYPE(Entry)

class TestX11Typing : public QObject
{
    Q_OBJECT

private slots:
    void typedAsShownAsSaved_data()
    {
        QTest::addColumn<Entry>("entry");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QByteArray>("saved");
        const struct
        {
            const char *name;
            const char *typed;
            const char *shown;
            QByteArray saved;
        } texts[] = {
            {"emoji", "x\xF0\x9F\x98\x80y", "x?y", "x?y"},
            {"e, combining acute", "Cafe\xCC\x81!", "Caf\xC3\xA9!", "Caf\xE9!"},
            {"CJK", "\xE4\xB8\xAD:1", "?:1", "?:1"},
        };
        for (const Entry entry : {Entry::Typed, Entry::Pasted}) {
            for (const auto &text : texts) {
                QTest::addRow("%s, %s", text.name, entry == Entry::Typed ? "typed" : "pasted")
                    << entry << QString::fromUtf8(text.typed) << QString::fromUtf8(text.shown)
                    << text.saved;
            }
        }
    }
    void typedAsShownAsSaved()
    {
        QFETCH(Entry, entry);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(QByteArray, saved);
        const WindowLayout *layout = designLayoutAt(96);
        QVERIFY(layout);

        XServer server;
        TRY(server.start());
        TRY(server.mergeResources("Xft.dpi: 96"));
        XProbe probe(server.display());
        QVERIFY(server.startClient(QStringLiteral(DORVALE_EDITOR)));
        const xcb_window_t window = probe.waitForWindow(kCaption);
        QVERIFY2(window, "the window never appeared");
        QVERIFY(!probe.grabSettled(window).isNull());
        const QRect client = probe.geometry(window);
        const QRect memo = layout->memo.translated(client.topLeft());
        // Below the first line: the caret goes to the empty line under it.
        const QPoint inMemo = memo.center();

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        XUser user(server);
        const auto areaAfterTyping = [&](const QString &text, Entry how, QImage *area) {
            QString problem = user.click(inMemo);
            if (problem.isEmpty())
                problem = user.keys({QStringLiteral("Home"), QStringLiteral("shift+End")});
            if (problem.isEmpty() && how == Entry::Typed)
                problem = user.type(text);
            if (problem.isEmpty() && how == Entry::Pasted) {
                problem = user.offerClipboard(text, dir.filePath(QStringLiteral("clipboard")));
                if (problem.isEmpty())
                    problem = user.keys({QStringLiteral("ctrl+v")});
            }
            // The caret leaves, so that only the text is compared.
            if (problem.isEmpty())
                problem = user.keys({QStringLiteral("Tab")});
            // Every key handled before the picture is taken, however busy the machine.
            if (problem.isEmpty() && !probe.waitUntilHandled(window))
                problem = QStringLiteral("the editor never handled the keys");
            if (problem.isEmpty())
                *area = probe.grabSettled(window).copy(layout->memo);
            return problem;
        };
        QImage typedArea;
        TRY(areaAfterTyping(typed, entry, &typedArea));
        QImage shownArea;
        TRY(areaAfterTyping(shown, Entry::Typed, &shownArea));
        QVERIFY(!typedArea.isNull());
        QVERIFY2(typedArea == shownArea, "the area shows something else than its text");

        const QString path = dir.filePath(QStringLiteral("typed.scr"));
        TRY(user.keys({QStringLiteral("alt+s")}));
        const xcb_window_t dialog = probe.waitForWindow("Save As");
        QVERIFY2(dialog, "no save dialog");
        QVERIFY2(probe.waitForFocus(dialog), "the save dialog never got the keyboard");
        TRY(user.keys({QStringLiteral("ctrl+a")}));
        TRY(user.type(path));
        TRY(user.keys({QStringLiteral("Return")}));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(readFile(path).contains("; modified"), 20000);
        QVERIFY2(readFile(path).startsWith(kFirstLine + saved + "\r\n; modified "),
                 readFile(path).constData());
    }

    // Text an input method commits: an ibus table engine turns a key sequence into
    // characters, one commit at a time or several characters in one, as on a desktop
    // with ibus-table-latex. Shown and saved as the same text typed or pasted.
    void inputMethodCommitsAsTyped_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QByteArray>("saved");
        // Each commit ends with the engine's commit key, the space.
        QTest::newRow("in the set: dagger, times") << "table:latex" << "\\dag \\times "
                                                   << "\u2020\u00D7" << QByteArray("\x86\xD7");
        QTest::newRow("outside the set: alpha")
            << "table:latex" << "\\alpha " << "?" << QByteArray("?");
        QTest::newRow("two characters outside, in one commit")
            << "table:mathwriter-ibus" << "alephnull " << "??" << QByteArray("??");
        QTest::newRow("in and outside, in one commit")
            << "table:mathwriter-ibus" << "Cinf " << "C^?" << QByteArray("C^?");
    }
    void inputMethodCommitsAsTyped()
    {
        QFETCH(QString, engine);
        QFETCH(QString, keys);
        QFETCH(QString, shown);
        QFETCH(QByteArray, saved);
        const WindowLayout *layout = designLayoutAt(96);
        QVERIFY(layout);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());

        XServer server;
        TRY(server.start());
        TRY(server.mergeResources("Xft.dpi: 96"));
        XProbe probe(server.display());
        XUser user(server);
        // Clicked below the first line, the caret goes to the empty line under it; it
        // leaves (Tab) before the area is looked at, so that only the text is compared.
        QRect memo;
        const auto onTheLine = [&](const QStringList &before) {
            QString problem = user.click(memo.center());
            if (problem.isEmpty())
                problem = user.keys(
                    QStringList{QStringLiteral("Home"), QStringLiteral("shift+End")} + before);
            return problem;
        };
        const auto editorWindow = [&] {
            const xcb_window_t window = probe.waitForWindow(kCaption, 60000);
            if (window && !probe.grabSettled(window).isNull())
                memo = layout->memo.translated(probe.geometry(window).topLeft());
            return window;
        };

        // What the text looks like typed, in an editor before any input method runs.
        // ";", which no table takes, comes after it: once it shows, the engine has dealt
        // with every key before it.
        QImage semicolon;
        QImage expected;
        {
            QProcessEnvironment env = server.environment();
            env.insert(QStringLiteral("XDG_STATE_HOME"), dir.filePath(QStringLiteral("typed")));
            EditorOnX typedInto(server, QStringLiteral(DORVALE_EDITOR), {}, QString(), env);
            const xcb_window_t window = editorWindow();
            QVERIFY2(window, "the window never appeared");
            const auto areaAfter = [&](const QString &text, QImage *area) {
                QString problem = onTheLine({});
                if (problem.isEmpty())
                    problem = user.type(text);
                if (problem.isEmpty())
                    problem = user.keys({QStringLiteral("Tab")});
                if (problem.isEmpty() && !probe.waitUntilHandled(window))
                    problem = QStringLiteral("the editor never handled the keys");
                if (problem.isEmpty())
                    *area = probe.grabSettled(window).copy(layout->memo);
                return problem;
            };
            TRY(areaAfter(QStringLiteral(";"), &semicolon));
            TRY(areaAfter(shown + u';', &expected));
            QVERIFY(!semicolon.isNull() && !expected.isNull());
        }
        QTRY_VERIFY_WITH_TIMEOUT(!probe.waitForWindow(kCaption, 0), 60000);

        InputMethodDaemon ibus(server);
        TRY(ibus.start());
        TRY(ibus.useEngine(engine));
        // Started with a new file's name, which Save proposes: nothing has to be typed
        // into the save dialog, where the engine would take the keys as well.
        const QString path = dir.filePath(QStringLiteral("committed.scr"));
        QProcessEnvironment env = server.environment();
        env.insert(QStringLiteral("QT_IM_MODULE"), QStringLiteral("ibus"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), dir.filePath(QStringLiteral("committed")));
        EditorOnX editor(server, QStringLiteral(DORVALE_EDITOR), {path}, QString(), env);
        QVERIFY(editor.running());
        QVERIFY2(probe.waitForWindow(kErrorCaption, 60000), "no box for the missing file");
        TRY(user.keys({QStringLiteral("Return")}));
        QTRY_VERIFY_WITH_TIMEOUT(!probe.waitForWindow(kErrorCaption, 0), 60000);
        QVERIFY2(editorWindow(), "the window never appeared");
        // The area once it shows this, or false after the time; on the way there it
        // shows the keys as they come back from the engine.
        const auto areaBecomes = [&](const QImage &wanted, int timeoutMs) {
            for (QDeadlineTimer deadline(timeoutMs); !deadline.hasExpired(); QThread::msleep(50)) {
                if (probe.grab(memo) == wanted)
                    return true;
            }
            return false;
        };

        // The engine starts with the first focus on the editing area and takes no key
        // before it is there: until then a backslash is typed as it is, and Escape does
        // not take it back. In the engine, it begins a composition that Escape ends.
        bool engineThere = false;
        for (QDeadlineTimer deadline(60000); !engineThere && !deadline.hasExpired();) {
            TRY(onTheLine({QStringLiteral("Delete")}));
            TRY(user.type(QStringLiteral("\\")));
            TRY(user.keys({QStringLiteral("Escape")}));
            TRY(user.type(QStringLiteral(";")));
            TRY(user.keys({QStringLiteral("Tab")}));
            engineThere = areaBecomes(semicolon, 5000);
        }
        QVERIFY2(engineThere, "the engine never took a key");

        TRY(onTheLine({QStringLiteral("Delete")}));
        TRY(user.type(keys + u';'));
        TRY(user.keys({QStringLiteral("Tab")}));
        QVERIFY2(areaBecomes(expected, 30000),
                 "the area shows something else than the same text typed");

        TRY(user.keys({QStringLiteral("alt+s")}));
        const xcb_window_t dialog = probe.waitForWindow("Save As", 60000);
        QVERIFY2(dialog, "no save dialog");
        QVERIFY2(probe.waitForFocus(dialog), "the save dialog never got the keyboard");
        TRY(user.keys({QStringLiteral("Return")}));
        QTRY_VERIFY_WITH_TIMEOUT(readFile(path).contains("; modified"), 60000);
        QVERIFY2(readFile(path).startsWith(kFirstLine + saved + ";\r\n; modified "),
                 readFile(path).constData());
    }

private:
    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

QTEST_MAIN(TestX11Typing)
#include "tst_x11typing.moc"
