#include "storage/StateFolder.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum class Home { Set, Unset, Relative };

QByteArray passwordHome()
{
    const passwd *user = ::getpwuid(::getuid());
    return user ? QByteArray(user->pw_dir) : QByteArray();
}

int modeOf(const QByteArray &path)
{
    struct stat info;
    return ::stat(path.constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

} // namespace

class TestStateFolder : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_home = qgetenv("HOME");
        m_state = qgetenv("XDG_STATE_HOME");
    }
    void cleanup()
    {
        qputenv("HOME", m_home);
        if (m_state.isNull())
            qunsetenv("XDG_STATE_HOME");
        else
            qputenv("XDG_STATE_HOME", m_state);
    }

    void path_data()
    {
        QTest::addColumn<Home>("home");
        QTest::addColumn<QByteArray>("stateHome");
        QTest::addColumn<QByteArray>("expected"); // with "~" for the home folder in use
        QTest::newRow("XDG_STATE_HOME")
            << Home::Set << QByteArray("/x/state") << QByteArray("/x/state/dorvale");
        QTest::newRow("XDG_STATE_HOME with a final slash")
            << Home::Set << QByteArray("/x/state/") << QByteArray("/x/state/dorvale");
        QTest::newRow("relative XDG_STATE_HOME is ignored")
            << Home::Set << QByteArray("state") << QByteArray("~/.local/state/dorvale");
        QTest::newRow("HOME") << Home::Set << QByteArray() << QByteArray("~/.local/state/dorvale");
        QTest::newRow("HOME unset: the password database")
            << Home::Unset << QByteArray() << QByteArray("~/.local/state/dorvale");
        QTest::newRow("HOME relative: the password database")
            << Home::Relative << QByteArray() << QByteArray("~/.local/state/dorvale");
    }
    void path()
    {
        QFETCH(Home, home);
        QFETCH(QByteArray, stateHome);
        QFETCH(QByteArray, expected);
        QByteArray homeInUse = "/home/someone";
        switch (home) {
        case Home::Set:
            qputenv("HOME", homeInUse);
            break;
        case Home::Unset:
            qunsetenv("HOME");
            homeInUse = passwordHome();
            break;
        case Home::Relative:
            qputenv("HOME", "relative/home");
            homeInUse = passwordHome();
            break;
        }
        if (stateHome.isEmpty())
            qunsetenv("XDG_STATE_HOME");
        else
            qputenv("XDG_STATE_HOME", stateHome);
        QVERIFY(homeInUse.startsWith('/'));
        expected.replace("~", homeInUse);
        QCOMPARE(StateFolderPath(), expected);
    }

    // Copies of old bytes lie there: nobody else may read them.
    void madePrivate()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray base = QFile::encodeName(dir.path());
        const mode_t mask = ::umask(022);
        const bool made = MakeStateFolder(base + "/state/dorvale");
        ::umask(mask);
        QVERIFY(made);
        QCOMPARE(modeOf(base + "/state"), 0700);
        QCOMPARE(modeOf(base + "/state/dorvale"), 0700);
        // An existing folder is used as it is.
        QVERIFY(MakeStateFolder(base + "/state/dorvale"));
        QVERIFY(!MakeStateFolder("relative/dorvale"));
        QVERIFY(!MakeStateFolder("/dev/null/dorvale"));
    }

private:
    QByteArray m_home;
    QByteArray m_state;
};

QTEST_GUILESS_MAIN(TestStateFolder)
#include "tst_statefolder.moc"
