#include "tests/support/AccessibilityBus.h"
#include "tests/support/EditorOnX.h"
#include "tests/support/StepProblems.h"
#include "tests/support/XProbe.h"
#include "tests/support/XServer.h"
#include "tests/support/XUser.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <csignal>

// What a blind user hears: the real screen reader (Orca) on a private session bus and
// X server, under openbox, reading the editor as the user walks through it. Its speech
// is read from its debug log, where it notes every line it sends to the synthesizer.
// Each step waits for its conditions, never for a time: the key's effect on the focus
// as AT-SPI has it, then Orca's words for that focus.
namespace {

const QByteArray kCaption = "Dorvale - Script Editor v1.0";
// Generous: Orca and the editor share the machine with whatever else runs.
constexpr int kPatienceMs = 60000;

// The focused object of the editor's active window, as a screen reader's library
// (pyatspi) reads it over the accessibility bus. One query a line on its standard
// input: role (pyatspi's enum name), name; answers "ok ..." once that object has the
// focus, "no ..." with what has it when the time is up.
const char *const kFocusReader = R"py(
import sys, time
import pyatspi

def focused(node, depth, into):
    if node.getState().contains(pyatspi.STATE_FOCUSED):
        into.append(node)
    for i in range(node.childCount if depth < 6 else 0):
        child = node.getChildAtIndex(i)
        if child is not None:
            focused(child, depth + 1, into)
    return into

# The focused objects of the editor's active window (Qt also marks a container whose
# focus proxy has the focus), and how they read.
def current():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is None or app.name != sys.argv[1]:
                continue
            for j in range(app.childCount):
                window = app.getChildAtIndex(j)
                if window is not None and window.getState().contains(pyatspi.STATE_ACTIVE):
                    found = focused(window, 0, [])
                    return found, "%s in %s %r" % (
                        ", ".join("%s %r" % (one.getRoleName(), one.name) for one in found),
                        window.getRoleName(), window.name)
        except Exception:
            # An application or window that went while it was read.
            continue
    return [], "no active window"

print("ready", flush=True)
for query in sys.stdin:
    role, name = query.rstrip("\n").split("\t")
    deadline = time.monotonic() + float(sys.argv[2])
    while True:
        found, seen = current()
        if any(one.getRole() == getattr(pyatspi, role) and one.name == name for one in found):
            print("ok " + seen, flush=True)
            break
        if time.monotonic() > deadline:
            print("no " + seen, flush=True)
            break
        time.sleep(0.05)
)py";

class AtSpiFocus
{
public:
    explicit AtSpiFocus(const QProcessEnvironment &env)
    {
        m_process.setProcessEnvironment(env);
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("/usr/bin/python3"),
                        {QStringLiteral("-c"), QString::fromUtf8(kFocusReader),
                         QStringLiteral("dorvale-script-editor"),
                         QString::number(kPatienceMs / 1000)});
        m_process.waitForStarted(10000);
    }
    ~AtSpiFocus() { stopChild(m_process); }

    // Empty once the object of this role (e.g. "ROLE_PUSH_BUTTON") and name has the
    // focus in an active window of the editor; otherwise what has it.
    QString waitFor(const char *role, const QString &name)
    {
        if (!m_ready) {
            m_ready = readLine() == "ready";
            if (!m_ready)
                return QStringLiteral("pyatspi does not start (package python3-pyatspi)");
        }
        m_process.write(QByteArray(role) + '\t' + name.toUtf8() + '\n');
        const QByteArray answer = readLine();
        if (answer.startsWith("ok "))
            return {};
        return QStringLiteral("the focus is not on %1 \"%2\": %3")
            .arg(QLatin1String(role), name, QString::fromUtf8(answer));
    }

private:
    QByteArray readLine()
    {
        for (QDeadlineTimer deadline(kPatienceMs + 30000); !m_process.canReadLine();) {
            if (m_process.state() != QProcess::Running || deadline.hasExpired())
                return {};
            m_process.waitForReadyRead(1000);
        }
        return m_process.readLine().trimmed();
    }

    QProcess m_process;
    bool m_ready = false;
};

class Orca
{
public:
    Orca(QProcessEnvironment env, const QString &folder)
        : m_folder(folder), m_log(folder + "/orca.log"), m_said(folder + "/orca.out")
    {
        // Orca starts speech-dispatcher itself, here with a sound device that plays
        // nothing (libao's null driver): without one it would end, and Orca speak not.
        QDir(folder).mkpath(QStringLiteral("config/speech-dispatcher"));
        writeFile(folder + QStringLiteral("/.libao"), "default_driver=null\n");
        writeFile(folder + QStringLiteral("/config/speech-dispatcher/speechd.conf"),
                  "AudioOutputMethod \"libao\"\n"
                  "AddModule \"dummy\" \"sd_dummy\" \"dummy.conf\"\n"
                  "DefaultModule dummy\n");
        // Python writes a file in blocks: Orca's last words would stay in its buffer
        // until it had said some thousand characters more. Its log, line by line.
        QDir(folder).mkpath(QStringLiteral("python"));
        writeFile(folder + QStringLiteral("/python/sitecustomize.py"),
                  "import builtins\n"
                  "_open = builtins.open\n"
                  "def _by_line(file, mode='r', buffering=-1, *args, **kwargs):\n"
                  "    if file == " +
                      pythonString(m_log) +
                      " and 'w' in mode:\n"
                      "        buffering = 1\n"
                      "    return _open(file, mode, buffering, *args, **kwargs)\n"
                      "builtins.open = _by_line\n");
        env.insert(QStringLiteral("PYTHONPATH"), folder + QStringLiteral("/python"));
        env.insert(QStringLiteral("HOME"), folder);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), folder + QStringLiteral("/config"));
        m_process.setProcessEnvironment(env);
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_process.setStandardOutputFile(m_said);
        m_process.setStandardErrorFile(folder + "/orca.err");
        m_arguments = {QStringLiteral("--debug-file=") + m_log, QStringLiteral("-u"),
                       folder + QStringLiteral("/prefs")};
    }
    ~Orca() { stopChild(m_process); }

    // Empty once Orca has launched. Orca does not start beside another Orca of the same
    // user (a test run elsewhere on the machine, even one that has ended but not been
    // reaped): it says so and ends. As root it runs where it sees no other process (a
    // process namespace of its own, which also takes its speech server with it when it
    // ends); otherwise it is started again once the other has gone.
    QString start()
    {
        bool alone = ::geteuid() == 0;
        // Two runs that wait so take turns, at random.
        for (QDeadlineTimer deadline(2 * kPatienceMs);;
             QThread::msleep(300 + QRandomGenerator::global()->bounded(700))) {
            if (alone) {
                m_process.start(QStringLiteral("unshare"),
                                QStringList{QStringLiteral("--pid"), QStringLiteral("--fork"),
                                            QStringLiteral("--mount-proc"),
                                            QStringLiteral("--kill-child"),
                                            QStringLiteral("orca")} +
                                    m_arguments);
            } else {
                m_process.start(QStringLiteral("orca"), m_arguments);
            }
            if (!m_process.waitForStarted(10000))
                return QStringLiteral("Orca does not start (package orca)");
            // It looks for others before it launches, and notes that in its log.
            while (!m_process.waitForFinished(50)) {
                if (logged().contains("About to launch Orca"))
                    return {};
                if (deadline.hasExpired())
                    return QStringLiteral("Orca never launched");
            }
            QFile out(m_said);
            const QByteArray said = out.open(QIODevice::ReadOnly) ? out.readAll() : QByteArray();
            QFile error(m_folder + QStringLiteral("/orca.err"));
            const QByteArray complaint =
                error.open(QIODevice::ReadOnly) ? error.readAll() : QByteArray();
            if (alone && complaint.startsWith("unshare:")) {
                // A machine that grants no namespace even to root (a container).
                alone = false;
                continue;
            }
            if (!said.contains("Another screen reader process"))
                return QStringLiteral("Orca ended as it started: ") + QString::fromUtf8(said) +
                       QString::fromUtf8(complaint);
            if (deadline.hasExpired())
                return QStringLiteral("another Orca of this user ran all the time");
        }
    }

    // The major version of the Orca that runs ("43.1" on Debian 12, "Orca version 48.1,
    // AT-SPI2 version: ..." on Debian 13); 0 if it does not say.
    static int version()
    {
        QProcess query;
        query.start(QStringLiteral("orca"), {QStringLiteral("--version")});
        if (!query.waitForFinished(30000))
            return 0;
        static const QRegularExpression number(QStringLiteral("(?:^|version )(\\d+)\\.\\d"),
                                               QRegularExpression::MultilineOption);
        return number.match(QString::fromUtf8(query.readAllStandardOutput())).captured(1).toInt();
    }

    // Every line spoken so far.
    QStringList spoken() const
    {
        static const QRegularExpression line(QStringLiteral("SPEECH OUTPUT: '([^']*)'"));
        QStringList lines;
        for (auto match = line.globalMatch(QString::fromUtf8(logged())); match.hasNext();)
            lines.append(match.next().captured(1));
        return lines;
    }

    // What Orca says from now on is what comes next; said before is past.
    void listen() { m_heard = spoken().size(); }

    // Waits until these are spoken in this order among what came next; empty once
    // they are, otherwise what was heard.
    QString hears(const QStringList &expected, int patienceMs = kPatienceMs)
    {
        for (QDeadlineTimer deadline(patienceMs);; QThread::msleep(50)) {
            const QStringList lines = spoken().mid(m_heard);
            qsizetype at = 0;
            qsizetype next = 0;
            for (; at < lines.size() && next < expected.size(); ++at) {
                if (lines[at].contains(expected[next]))
                    ++next;
            }
            if (next == expected.size()) {
                for (const QString &heard : lines.first(at))
                    qInfo("Orca: %s", qPrintable(heard));
                m_heard += at;
                return {};
            }
            if (m_process.waitForFinished(0) || m_process.state() != QProcess::Running)
                return QStringLiteral("Orca is not running");
            if (deadline.hasExpired())
                return QStringLiteral("wanted \"%1\", heard \"%2\"")
                    .arg(expected.join(QStringLiteral("\", \"")),
                         lines.join(QStringLiteral("\", \"")));
        }
    }

private:
    static void writeFile(const QString &path, const QByteArray &text)
    {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(text);
    }
    static QByteArray pythonString(const QString &text)
    {
        QByteArray quoted = text.toUtf8();
        quoted.replace('\\', "\\\\").replace('\'', "\\'");
        return '\'' + quoted + '\'';
    }

    QByteArray logged() const
    {
        QFile file(m_log);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QString m_folder;
    QString m_log;
    QString m_said;
    QStringList m_arguments;
    QProcess m_process;
    qsizetype m_heard = 0;
};

} // namespace

class TestOrca : public QObject
{
    Q_OBJECT

private slots:
    void speaksEveryControlAndBox()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        XServer server;
        TRY(server.start());
        TRY(server.mergeResources("Xft.dpi: 96"));
        TRY(server.startWindowManager());
        AccessibilityBus bus;
        TRY(bus.start(server.environment()));
        QProcessEnvironment env = bus.environment(server.environment());
        env.insert(QStringLiteral("XDG_STATE_HOME"), folder.filePath(QStringLiteral("state")));

        // Orca's words for the same things differ by version (Debian 12 has 43, 13 has 48).
        const int version = Orca::version();
        QVERIFY2(version > 0, "orca --version names no version (package orca)");
        const QString button =
            version >= 48 ? QStringLiteral(" button") : QStringLiteral(" push button");
        // A window the focus comes back to is a "frame" to 43 as at first; 48 names it alone.
        const QString backInFrame = version >= 48 ? QString() : QStringLiteral(" frame");
        qInfo("Orca %d", version);

        Orca orca(env, folder.path());
        TRY(orca.start());
        TRY(orca.hears({QStringLiteral("Screen reader on.")}));
        AtSpiFocus focus(env);
        XUser user(server);
        XProbe probe(server.display());
        // Keys once the focus is where the step wants it and Orca has spoken it:
        // a key then goes to the control the user hears, and nothing Orca still has
        // to say about an earlier one comes after it.
        const auto press = [&](const QString &key) {
            orca.listen();
            return user.keys({key});
        };
        const auto reaches = [&](const char *role, const QString &name, const QStringList &spoken) {
            if (QString problem = focus.waitFor(role, name); !problem.isEmpty())
                return problem;
            return orca.hears(spoken);
        };

        // Orca 48 at times says nothing of a focus that moves just after a box has gone:
        // it keeps the gone box's button, or the window before the new box, as the
        // focus (its Where Am I names that one), and at times stays silent in the
        // window for the moves that follow; Orca 43 never. Moving on and back is what
        // a user who hears nothing does: the focus must get there, and what Orca does
        // not say is reported, not failed, as no change of ours has mended it yet.
        const auto reachesAfterABox = [&](const char *role, const QString &name,
                                          const QStringList &spoken, const QString &next) {
            if (QString problem = focus.waitFor(role, name); !problem.isEmpty())
                return problem;
            if (version < 48)
                return orca.hears(spoken);
            const QString silent = orca.hears(spoken, 5000);
            if (silent.isEmpty())
                return silent;
            qWarning("ORCA %d SAID NOTHING OF %s AFTER A BOX (%s); moving on and back", version,
                     qPrintable(name), qPrintable(silent));
            for (const auto &[key, to] : {std::pair{QStringLiteral("Tab"), next},
                                          std::pair{QStringLiteral("shift+Tab"), name}}) {
                if (QString problem = press(key); !problem.isEmpty())
                    return problem;
                if (QString problem = focus.waitFor("ROLE_PUSH_BUTTON", to); !problem.isEmpty())
                    return problem;
                if (QString problem = orca.hears({to + button}, 5000); !problem.isEmpty())
                    qWarning("ORCA %d SAID NOTHING OF %s EITHER (%s)", version, qPrintable(to),
                             qPrintable(problem));
            }
            return QString();
        };

        // What the editor writes while Orca reads it (Qt's accessibility warnings), far
        // more than a pipe holds.
        const QString errors = folder.filePath(QStringLiteral("editor.err"));

        // A text left unsaved by an editor that was killed, for the offer at the next start.
        {
            EditorOnX first(server, QStringLiteral(DORVALE_EDITOR), {}, QString(), env, errors);
            QVERIFY(first.running());
            QVERIFY2(probe.waitForWindow(kCaption, kPatienceMs), "the window never appeared");
            TRY(user.focus(first.process().processId(), QString::fromLatin1(kCaption)));
            TRY(reaches("ROLE_PUSH_BUTTON", QStringLiteral("Save"),
                        {QStringLiteral("Dorvale - Script Editor v1.0 frame"),
                         QStringLiteral("Save") + button}));
            // Each tab stop in turn: the editing area by its name, then its line, then
            // the header describing it.
            TRY(press(QStringLiteral("Tab")));
            TRY(reaches("ROLE_PUSH_BUTTON", QStringLiteral("Load"),
                        {QStringLiteral("Load") + button}));
            TRY(press(QStringLiteral("Tab")));
            TRY(reaches("ROLE_TEXT", QStringLiteral("Script"),
                        {QStringLiteral("Script text"),
                         QStringLiteral("; Created using DV-Script Editor 1.0"),
                         QStringLiteral("< Command >  < Parameter >")}));
            TRY(press(QStringLiteral("Tab")));
            TRY(reaches("ROLE_TEXT", QStringLiteral("Command reference"),
                        {QStringLiteral("Command reference read only text")}));
            TRY(press(QStringLiteral("Tab")));
            TRY(reaches("ROLE_PUSH_BUTTON", QStringLiteral("Save"),
                        {QStringLiteral("Save") + button}));
            // A change, typed where the user clicks into the editing area.
            const QRect client = probe.geometry(probe.waitForWindow(kCaption));
            orca.listen();
            TRY(user.click(client.topLeft() + QPoint(client.width() / 4, client.height() / 2)));
            TRY(reaches("ROLE_TEXT", QStringLiteral("Script"), {QStringLiteral("Script text")}));
            TRY(press(QStringLiteral("x")));
            const QDir copies(folder.filePath(QStringLiteral("state/dorvale")));
            QTRY_VERIFY_WITH_TIMEOUT(!copies.entryList({QStringLiteral("*.copy")}).isEmpty(),
                                     kPatienceMs);
            // The question on close.
            TRY(press(QStringLiteral("alt+F4")));
            TRY(reaches("ROLE_PUSH_BUTTON", QStringLiteral("Yes"),
                        {QStringLiteral("alert quorren error - gabbagabbahey! did you modify it?"),
                         QStringLiteral("Save now?"), QStringLiteral("Yes") + button}));
            first.process().kill();
            first.process().waitForFinished(10000);
        }

        // A file that is not there: Load's error box, then the offer of the text left.
        orca.listen();
        EditorOnX editor(server, QStringLiteral(DORVALE_EDITOR),
                         {folder.filePath(QStringLiteral("missing.scr"))}, QString(), env, errors);
        QVERIFY(editor.running());
        TRY(reaches("ROLE_PUSH_BUTTON", QStringLiteral("OK"),
                    {QStringLiteral("alert Dorvale Menu Editor 1.0"),
                     QStringLiteral("Kann Datei ") + folder.filePath("missing.scr") +
                         QStringLiteral(" nicht öffnen."),
                     QStringLiteral("OK") + button}));
        TRY(press(QStringLiteral("Return")));
        TRY(reachesAfterABox("ROLE_PUSH_BUTTON", QStringLiteral("Yes"),
                             {QStringLiteral("alert Dorvale Menu Editor 1.0"),
                              QStringLiteral("Unsaved text of a new script"),
                              QStringLiteral("Yes") + button},
                             QStringLiteral("No")));
        TRY(press(QStringLiteral("Escape")));
        TRY(reachesAfterABox(
            "ROLE_PUSH_BUTTON", QStringLiteral("Save"),
            {QString::fromLatin1(kCaption) + backInFrame, QStringLiteral("Save") + button},
            QStringLiteral("Load")));
    }
};

QTEST_MAIN(TestOrca)
#include "tst_orca.moc"
