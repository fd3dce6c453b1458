#include "app/CommandLine.h"
#include "tests/support/XServer.h"

#include <QApplication>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

// Every Qt option that the command line lets through is one that Qt's application
// object, on X11, takes for itself: none is left over in its arguments. Another Qt
// that drops or adds one shows up here, not as a user's "unknown option".
class TestQtOptions : public QObject
{
    Q_OBJECT

private slots:
    void qtTakesEveryOptionLetThrough()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString styleSheet = folder.filePath(QStringLiteral("style.qss"));
        QFile sheet(styleSheet);
        QVERIFY(sheet.open(QIODevice::WriteOnly));
        sheet.close();
        XServer server;
        const QString problem = server.start();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));

        // Every option the full help lists past our own, with a value where it takes one.
        const CommandLine help = ParseCommandLine({kProgramName, "--help-all"}, QString());
        const QRegularExpression option(QStringLiteral("^  --([\\w-]+)( <[^>]+>)?"),
                                        QRegularExpression::MultilineOption);
        const QHash<QString, QString> values = {
            {"platform", "xcb"},         {"display", server.display()},
            {"style", "Fusion"},         {"stylesheet", styleSheet},
            {"geometry", "200x100+5+5"}, {"qwindowgeometry", "200x100"},
            {"visual", "0x21"},          {"qmljsdebugger", "port:4711,block"},
        };
        QStringList given = {kProgramName};
        QStringList names;
        for (const QRegularExpressionMatch &match : option.globalMatch(help.text)) {
            const QString name = match.captured(1);
            if (name == QLatin1String("help-all") || name == QLatin1String("version"))
                continue;
            names.append(name);
            given.append(u'-' + name);
            if (!match.captured(2).isEmpty())
                given.append(values.value(name, QStringLiteral("dorvale")));
        }
        QVERIFY2(names.size() >= 20, qPrintable(names.join(u' ')));
        const CommandLine line = ParseCommandLine(given, QString());
        QCOMPARE(line.action, CommandLine::Start);

        QProcess child;
        child.setProcessEnvironment(server.environment());
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QStringLiteral(DORVALE_QTOPTIONS_CHILD), line.qtArguments);
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(QString::fromLocal8Bit(child.readAllStandardOutput()), QString());
    }
};

QTEST_GUILESS_MAIN(TestQtOptions)

#include "tst_qtoptions.moc"
