// fontconfig loaded on a helper thread changes nothing but the time: the font Qt
// picks, its measures, its glyphs and what fontconfig says on the way are those of a
// start without it, with the system's configuration, with none and with an empty one.
// Each start is a child process of its own (fontconfig_child).
#include "app/FontconfigWarmup.h"

#include <QCryptographicHash>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

enum class Configuration { System, Missing, Empty };

} // namespace

class TestFontconfigWarmup : public QObject
{
    Q_OBJECT

private slots:
    // This process has no Qt font database to end fontconfig's use; a leak check
    // would count what the warm-up loaded.
    void cleanupTestCase() { FcFini(); }

    void changesNothingButTheTime_data()
    {
        QTest::addColumn<Configuration>("configuration");
        QTest::newRow("the system's configuration") << Configuration::System;
        QTest::newRow("no configuration file") << Configuration::Missing;
        QTest::newRow("an empty configuration") << Configuration::Empty;
    }
    void changesNothingButTheTime()
    {
        QFETCH(Configuration, configuration);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A cache of the test's own, so neither start finds one the other wrote.
        env.insert(QStringLiteral("XDG_CACHE_HOME"), folder.filePath(QStringLiteral("cache")));
        if (configuration == Configuration::Missing)
            env.insert(QStringLiteral("FONTCONFIG_FILE"), folder.filePath(QStringLiteral("none")));
        if (configuration == Configuration::Empty) {
            const QString file = folder.filePath(QStringLiteral("fonts.conf"));
            QFile conf(file);
            QVERIFY(conf.open(QIODevice::WriteOnly));
            conf.write("<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n");
            conf.close();
            env.insert(QStringLiteral("FONTCONFIG_FILE"), file);
        }

        QByteArray output[2];
        QByteArray errors[2];
        for (int warm = 0; warm < 2; ++warm) {
            QProcess child;
            child.setProcessEnvironment(env);
            child.start(QStringLiteral(DORVALE_FONTCONFIG_CHILD),
                        {warm ? QStringLiteral("warm") : QStringLiteral("cold")});
            QVERIFY(child.waitForFinished(30000));
            QCOMPARE(child.exitStatus(), QProcess::NormalExit);
            QCOMPARE(child.exitCode(), 0);
            output[warm] = child.readAllStandardOutput();
            errors[warm] = child.readAllStandardError();
        }
        QVERIFY(!output[0].isEmpty());
        QCOMPARE(output[1], output[0]);
        // The same lines; fontconfig's own may come sooner, from the helper thread.
        QList<QByteArray> said[2] = {errors[0].split('\n'), errors[1].split('\n')};
        std::sort(said[0].begin(), said[0].end());
        std::sort(said[1].begin(), said[1].end());
        QCOMPARE(said[1], said[0]);
    }

    void joinsOnceAndOnDestruction()
    {
        // The launcher's tokens are only moved within the environment.
        qputenv("DESKTOP_STARTUP_ID", "launcher-1_TIME42");
        qputenv("XDG_ACTIVATION_TOKEN", "token-7");
        const QStringList before = QProcessEnvironment::systemEnvironment().toStringList();
        FontconfigWarmup warmup;
        QCOMPARE(QProcessEnvironment::systemEnvironment().toStringList(), before);
        warmup.join();
        warmup.join();
        FontconfigWarmup unjoined; // its destructor joins
    }
};

QTEST_GUILESS_MAIN(TestFontconfigWarmup)

#include "tst_fontconfigwarmup.moc"
