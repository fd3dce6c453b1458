// Editors as processes of their own (recovery_child: the real window on the
// offscreen platform, its disk under a shim): killed while typing on a disk whose
// every fsync takes 1.5 s, ended by a signal while the disk does not answer at
// all, started several at once beside one left copy, and started beside ten
// thousand left copies under a low limit on open files.
#include "storage/RecoveryCopy.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

namespace {

const QByteArray kInitialText = "; Created using DV-Script Editor 1.0\r\n";

qint64 monotonicMs()
{
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// What key i types: the letters in turn.
QByteArray keysTyped(int count)
{
    QByteArray typed;
    for (int i = 0; i < count; ++i)
        typed.append(char('a' + i % 26));
    return typed;
}

class Child
{
public:
    explicit Child(const QString &folder, int fileLimit = 0)
    {
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.setStandardErrorFile(QProcess::nullDevice());
        if (fileLimit > 0) {
            m_process.setChildProcessModifier([fileLimit] {
                const rlimit limit{rlim_t(fileLimit), rlim_t(fileLimit)};
                ::setrlimit(RLIMIT_NOFILE, &limit);
            });
        }
        m_process.start(QStringLiteral(DORVALE_RECOVERY_CHILD), {folder});
    }
    ~Child()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    QProcess &process() { return m_process; }
    pid_t pid() const { return pid_t(m_process.processId()); }
    void send(const QByteArray &line) { m_process.write(line + '\n'); }

    // The next line that begins with one of these words; empty after the time is up.
    QByteArray waitFor(const QList<QByteArray> &words, int timeoutMs = 20000)
    {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            while (m_process.canReadLine()) {
                const QByteArray line = m_process.readLine().trimmed();
                if (line.startsWith("key ")) {
                    const QList<QByteArray> parts = line.split(' ');
                    keyTimes.append(parts.value(2).toLongLong());
                }
                for (const QByteArray &word : words) {
                    if (line == word || line.startsWith(word + ' '))
                        return line;
                }
            }
            const int left = timeoutMs - int(clock.elapsed());
            if (left <= 0 || !m_process.waitForReadyRead(left))
                return {};
        }
    }
    QByteArray waitFor(const QByteArray &word, int timeoutMs = 20000)
    {
        return waitFor(QList<QByteArray>{word}, timeoutMs);
    }
    // Reads what came so far, keys included.
    void drain() { waitFor(QByteArray("\x01"), 0); }

    static QString boxText(const QByteArray &line)
    {
        return QString::fromUtf8(QByteArray::fromHex(line.mid(4)));
    }

    QList<qint64> keyTimes; // when each key was typed, CLOCK_MONOTONIC

private:
    QProcess m_process;
};

// The text a start would offer from the folder; nothing without a copy.
std::optional<QByteArray> offeredText(const QString &folder)
{
    for (const LeftCopyFound &found : FindLeftRecoveryCopies({QFile::encodeName(folder)})) {
        if (const std::optional<LeftRecoveryCopy> copy = TakeLeftRecoveryCopy(found))
            return copy->content().text;
    }
    return std::nullopt;
}

// What the editor that still runs keeps: the newest whole of its files.
QByteArray keptNow(const QString &folder)
{
    QByteArray newest;
    quint64 newestSerial = 0;
    for (const QString &name : QDir(folder).entryList(
             {QStringLiteral("*.copy"), QStringLiteral("*.fresh")}, QDir::Files)) {
        QFile file(folder + u'/' + name);
        quint64 serial = 0;
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const auto copy = DecodeRecoveryText(file.readAll(), &serial);
        if (copy && serial >= newestSerial) {
            newest = copy->text;
            newestSerial = serial;
        }
    }
    return newest;
}

enum class Silence { NoSync, NoWriteNorSync };

} // namespace

Q_DECLARE_METATYPE(Silence)

class TestRecoveryEnds : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_folder = m_dir->filePath(QStringLiteral("dorvale"));
        // No spare folder of the machine's for the children.
        qunsetenv("XDG_RUNTIME_DIR");
    }

    // 8 keys a second, killed at a random moment: what is lost is at most the
    // last 2 s of typing and one fsync of 1.5 s, over every trial.
    void aKillOnASlowDiskLosesAtMostTwoSecondsAndOneSync()
    {
        constexpr int kTrials = 8;
        constexpr int kSyncMs = 1500;
        QList<qint64> losses;
        for (int trial = 0; trial < kTrials; ++trial) {
            QVERIFY(QDir(m_folder).removeRecursively());
            Child editor(m_folder);
            QVERIFY(!editor.waitFor("ready").isEmpty());
            editor.send("disk slowsync " + QByteArray::number(kSyncMs));
            QVERIFY(!editor.waitFor("disk").isEmpty());
            editor.send("type 400 125");
            QVERIFY(!editor.waitFor("key").isEmpty());
            const qint64 typingFor = 3000 + QRandomGenerator::global()->bounded(3000);
            while (monotonicMs() - editor.keyTimes.first() < typingFor)
                editor.waitFor(QByteArray("\x01"), 20);
            const qint64 killedAt = monotonicMs();
            QVERIFY(::kill(editor.pid(), SIGKILL) == 0);
            QVERIFY(editor.process().waitForFinished(10000));
            editor.drain();

            const std::optional<QByteArray> kept = offeredText(m_folder);
            QVERIFY(kept);
            QVERIFY(kept->startsWith(kInitialText));
            const QByteArray typed = kept->mid(kInitialText.size());
            QCOMPARE(typed, keysTyped(int(typed.size())));
            const qsizetype firstLost = typed.size();
            losses.append(firstLost < editor.keyTimes.size() ? killedAt - editor.keyTimes[firstLost]
                                                             : 0);
        }
        std::sort(losses.begin(), losses.end());
        qInfo("typing lost after kill -9, fsync %d ms: median %lld ms, worst %lld ms of %d trials",
              kSyncMs, losses[kTrials / 2], losses.last(), kTrials);
        QVERIFY2(losses.last() <= 2000 + kSyncMs, qPrintable(QString::number(losses.last())));
    }

    // Where the disk stops answering, a signal still ends the editor within 2 s,
    // by that signal, and the newest whole copy stays.
    void aSignalEndsTheEditorWhenTheDiskDoesNotAnswer_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<Silence>("silence");
        for (const auto &[name, number] :
             {std::pair{"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGINT", SIGINT}}) {
            QTest::addRow("%s, no fsync returns", name) << number << Silence::NoSync;
            QTest::addRow("%s, no write nor fsync returns", name)
                << number << Silence::NoWriteNorSync;
        }
    }
    void aSignalEndsTheEditorWhenTheDiskDoesNotAnswer()
    {
        QFETCH(int, signal);
        QFETCH(Silence, silence);
        Child editor(m_folder);
        QVERIFY(!editor.waitFor("ready").isEmpty());
        editor.send("type 10 20");
        QVERIFY(!editor.waitFor("typed").isEmpty());
        const QByteArray before = kInitialText + keysTyped(10);
        QTRY_COMPARE_WITH_TIMEOUT(keptNow(m_folder), before, 10000);

        editor.send(silence == Silence::NoSync ? "disk silent 0" : "disk dead 0");
        QVERIFY(!editor.waitFor("disk").isEmpty());
        editor.send("type 5 20");
        QVERIFY(!editor.waitFor("typed").isEmpty());
        QElapsedTimer ending;
        ending.start();
        QVERIFY(::kill(editor.pid(), signal) == 0);
        QVERIFY(editor.process().waitForFinished(10000));
        const qint64 tookMs = ending.elapsed();
        qInfo("ended %lld ms after the signal", tookMs);
        QCOMPARE(editor.process().exitStatus(), QProcess::CrashExit);
        QCOMPARE(editor.process().exitCode(), signal);
        QVERIFY2(tookMs <= 2000, qPrintable(QString::number(tookMs)));
        // Without syncs the last text still takes its name; without writes the
        // copy from before the disk went silent stays, whole.
        QCOMPARE(offeredText(m_folder).value_or("<none>"),
                 silence == Silence::NoSync ? before + keysTyped(15).mid(10) : before);
    }

    // Editors started together beside one left copy: exactly one offers it.
    void oneOfManyEditorsStartingTogetherOffersTheCopy()
    {
        {
            Child ended(m_folder);
            QVERIFY(!ended.waitFor("ready").isEmpty());
            ended.send("type 3 10");
            QVERIFY(!ended.waitFor("typed").isEmpty());
            QVERIFY(::kill(ended.pid(), SIGTERM) == 0);
            QVERIFY(ended.process().waitForFinished(10000));
        }
        constexpr int kEditors = 8;
        std::vector<std::unique_ptr<Child>> editors;
        for (int i = 0; i < kEditors; ++i)
            editors.push_back(std::make_unique<Child>(m_folder));
        for (const auto &editor : editors)
            QVERIFY(!editor->waitFor("ready").isEmpty());
        for (const auto &editor : editors)
            editor->send("offer");
        int offered = 0;
        for (const auto &editor : editors) {
            const QByteArray said = editor->waitFor({"box", "offered"});
            QVERIFY(!said.isEmpty());
            if (said.startsWith("box ")) {
                ++offered;
                QVERIFY(Child::boxText(said).startsWith(QStringLiteral("Unsaved text of a new")));
            }
        }
        QCOMPARE(offered, 1);
    }

    // Ten thousand left copies, a third of them damaged, the newest of all among
    // those: the window offers the newest whole one, holds a few descriptors,
    // not one per copy, and names the damaged ones once.
    void tenThousandLeftCopiesUnderALowLimitOnOpenFiles()
    {
        QVERIFY(QDir().mkpath(m_folder));
        QVERIFY(QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                    QFileDevice::ExeOwner));
        constexpr int kCopies = 10000;
        for (int i = 0; i < kCopies; ++i) {
            QFile file(m_folder + u'/' + QString::number(i, 16).rightJustified(16, u'0') +
                       QStringLiteral(".copy"));
            const QByteArray bytes =
                EncodeRecoveryText({QStringLiteral("/copy-%1.scr").arg(i), 1000000 + i,
                                    "text " + QByteArray::number(i)},
                                   1);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.write(i % 3 ? bytes : bytes.chopped(2)) > 0);
        }
        int newestWhole = kCopies - 1;
        while (newestWhole % 3 == 0)
            --newestWhole;

        Child editor(m_folder, 1024);
        QVERIFY(!editor.waitFor("ready").isEmpty());
        editor.send("offer");
        const QByteArray offer = editor.waitFor({"box", "offered"}, 60000);
        QVERIFY2(offer.startsWith("box "), offer.constData());
        QVERIFY2(Child::boxText(offer).startsWith(
                     QStringLiteral("Unsaved text of /copy-%1.scr,").arg(newestWhole)),
                 qPrintable(Child::boxText(offer)));
        // Counted from outside: a process out of descriptors could not count its own.
        const qsizetype open =
            QDir(QStringLiteral("/proc/%1/fd").arg(editor.pid())).entryList(QDir::System).size();
        qInfo("%lld descriptors open while the offer is shown", qlonglong(open));
        QVERIFY2(open > 0 && open < 64, qPrintable(QString::number(open)));
        editor.send("answer yes");
        const QByteArray notice = editor.waitFor({"box", "offered"});
        QVERIFY2(notice.startsWith("box "), notice.constData());
        QCOMPARE(Child::boxText(notice),
                 QStringLiteral("%1 damaged copies of unsaved text were moved to %2; they may "
                                "still hold parts of those texts.")
                     .arg((kCopies + 2) / 3)
                     .arg(m_folder + QStringLiteral("/damaged")));
        editor.send("answer ok");
        QVERIFY(!editor.waitFor("offered").isEmpty());
        editor.send("dump");
        QCOMPARE(editor.waitFor("text").mid(5),
                 ("text " + QByteArray::number(newestWhole)).toHex());
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_folder;
};

QTEST_GUILESS_MAIN(TestRecoveryEnds)
#include "tst_recoveryends.moc"
