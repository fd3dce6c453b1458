#include "tests/support/AccessibilityBus.h"
#include "tests/support/EditorOnX.h"
#include "tests/support/StepProblems.h"
#include "tests/support/XProbe.h"
#include "tests/support/XServer.h"
#include "tests/support/XUser.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

// What a blind user hears: the real screen reader (Orca) on a private session bus and
// X server, under openbox, reading the editor as the user walks through it. Its speech
// is read from its debug log, where it notes every line it sends to the synthesizer.
namespace {

const QByteArray kCaption = "Dorvale - Script Editor v1.0";

class Orca
{
public:
    Orca(QProcessEnvironment env, const QString &folder) : m_log(folder + "/orca.log")
    {
        // Orca starts speech-dispatcher itself, here with a sound device that plays
        // nothing (libao's null driver): without one it would end, and Orca speak not.
        QDir(folder).mkpath(QStringLiteral("config/speech-dispatcher"));
        writeFile(folder + QStringLiteral("/.libao"), "default_driver=null\n");
        writeFile(folder + QStringLiteral("/config/speech-dispatcher/speechd.conf"),
                  "AudioOutputMethod \"libao\"\n"
                  "AddModule \"dummy\" \"sd_dummy\" \"dummy.conf\"\n"
                  "DefaultModule dummy\n");
        env.insert(QStringLiteral("HOME"), folder);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), folder + QStringLiteral("/config"));
        m_process.setProcessEnvironment(env);
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(folder + "/orca.err");
        m_process.start(QStringLiteral("orca"),
                        {QStringLiteral("--debug-file=") + m_log, QStringLiteral("-u"),
                         folder + QStringLiteral("/prefs")});
        m_process.waitForStarted(10000);
    }
    ~Orca() { stopChild(m_process); }

    // Every line spoken so far.
    QStringList spoken() const
    {
        QFile file(m_log);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        static const QRegularExpression line(QStringLiteral("SPEECH OUTPUT: '([^']*)'"));
        QStringList lines;
        for (auto match = line.globalMatch(QString::fromUtf8(file.readAll())); match.hasNext();)
            lines.append(match.next().captured(1));
        return lines;
    }

    // Waits until these are spoken in this order after what was heard up to now;
    // empty once they are, otherwise what was heard.
    QString hears(const QStringList &expected, int timeoutMs = 20000)
    {
        for (QDeadlineTimer deadline(timeoutMs);; QThread::msleep(50)) {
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
            if (m_process.state() != QProcess::Running)
                return QStringLiteral("Orca is not running (package orca)");
            if (deadline.hasExpired())
                return QStringLiteral("wanted \"%1\", heard \"%2\"")
                    .arg(expected.join(QStringLiteral("\", \"")),
                         lines.join(QStringLiteral("\", \"")));
        }
    }

    // The next line that holds one of these, waited for; empty when none comes.
    QString nextOf(const QStringList &anyOf, int timeoutMs)
    {
        for (QDeadlineTimer deadline(timeoutMs); !deadline.hasExpired(); QThread::msleep(50)) {
            const QStringList lines = spoken().mid(m_heard);
            for (qsizetype at = 0; at < lines.size(); ++at) {
                for (const QString &one : anyOf) {
                    if (lines[at].contains(one)) {
                        for (const QString &heard : lines.first(at + 1))
                            qInfo("Orca: %s", qPrintable(heard));
                        m_heard += at + 1;
                        return lines[at];
                    }
                }
            }
        }
        return {};
    }

private:
    static void writeFile(const QString &path, const QByteArray &text)
    {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(text);
    }

    QString m_log;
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

        Orca orca(env, folder.path());
        TRY(orca.hears({QStringLiteral("Screen reader on.")}));
        XUser user(server);
        XProbe probe(server.display());

        // A text left unsaved by an editor that was killed, for the offer at the next start.
        {
            EditorOnX first(server, QStringLiteral(DORVALE_EDITOR), {}, QString(), env);
            QVERIFY(first.running());
            QVERIFY2(probe.waitForWindow(kCaption), "the window never appeared");
            TRY(user.focus(first.process().processId(), QString::fromLatin1(kCaption)));
            TRY(orca.hears({QStringLiteral("Dorvale - Script Editor v1.0 frame")}));
            // Each tab stop as Tab reaches it: Tab until Orca names the control, each
            // time waiting for it to name the one the focus went to. A key that came
            // while the window was still being activated is lost, and Tab goes on.
            const QStringList stops = {QStringLiteral("push button"), QStringLiteral("Script text"),
                                       QStringLiteral("Command reference")};
            const auto tabTo = [&](const QStringList &expected) {
                for (int round = 0; round < 12; ++round) {
                    if (QString typed = user.keys({QStringLiteral("Tab")}); !typed.isEmpty())
                        return typed;
                    const QString named = orca.nextOf(stops, 5000);
                    if (named.contains(expected.constFirst()))
                        return orca.hears(expected.mid(1));
                }
                return QStringLiteral("Tab never reached ") + expected.constFirst();
            };
            TRY(tabTo({QStringLiteral("Load push button")}));
            // The editing area by its name, then its line, then the header describing it.
            TRY(tabTo({QStringLiteral("Script text"),
                       QStringLiteral("; Created using DV-Script Editor 1.0"),
                       QStringLiteral("< Command >  < Parameter >")}));
            TRY(tabTo({QStringLiteral("Command reference")}));
            TRY(tabTo({QStringLiteral("Save push button")}));
            // A change, typed where the user clicks into the editing area.
            const QRect client = probe.geometry(probe.waitForWindow(kCaption));
            TRY(user.click(client.topLeft() + QPoint(client.width() / 4, client.height() / 2)));
            TRY(user.keys({QStringLiteral("x")}));
            const QDir copies(folder.filePath(QStringLiteral("state/dorvale")));
            QTRY_VERIFY_WITH_TIMEOUT(!copies.entryList({QStringLiteral("*.copy")}).isEmpty(),
                                     10000);
            // The question on close.
            TRY(user.keys({QStringLiteral("alt+F4")}));
            TRY(orca.hears(
                {QStringLiteral("alert quorren error - gabbagabbahey! did you modify it?"),
                 QStringLiteral("Save now?")}));
            first.process().kill();
            first.process().waitForFinished(10000);
        }

        // A file that is not there: Load's error box, then the offer of the text left.
        EditorOnX editor(server, QStringLiteral(DORVALE_EDITOR),
                         {folder.filePath(QStringLiteral("missing.scr"))}, QString(), env);
        QVERIFY(editor.running());
        TRY(orca.hears({QStringLiteral("Dorvale Menu Editor 1.0"),
                        QStringLiteral("Kann Datei ") + folder.filePath("missing.scr") +
                            QStringLiteral(" nicht öffnen.")}));
        TRY(user.keys({QStringLiteral("Return")}));
        TRY(orca.hears({QStringLiteral("Unsaved text of a new script")}));
        TRY(user.keys({QStringLiteral("Escape")}));
        TRY(orca.hears({QStringLiteral("Save push button")}));
    }
};

QTEST_MAIN(TestOrca)
#include "tst_orca.moc"
