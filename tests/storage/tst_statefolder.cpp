/*
 * Checks where the state folder and the spare folder are placed and how private they are, by
 * changing the environment and comparing what StateFolderPath, MakeStateFolder and SpareFolderPath
 * answer. The environment belongs to the whole process, so HOME and XDG_STATE_HOME are saved
 * before each row and put back after it, while spareFolder() looks after XDG_RUNTIME_DIR itself.
 */
#include "storage/StateFolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum class Home { Set, Unset, Relative };

QByteArray passwordHome()
{
    // The entry lies in storage the C library reuses, so the folder's name is copied out at once.
    // No entry gives an empty array, which path() rejects.
    const passwd *user = ::getpwuid(::getuid());
    return user ? QByteArray(user->pw_dir) : QByteArray();
}

int modeOf(const QByteArray &path)
{
    struct stat info;
    // 07777 drops the file type bits, so a private folder compares as plain 0700; the -1 of a
    // failed stat equals no mode.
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
        // A null array means the variable was not set at all, so it is unset again instead of
        // being left behind empty.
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
        // Fails here when the password database gave no absolute folder, since "~" would then be
        // replaced by something no answer could match.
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
        // Under a mask of 022 an ordinary new folder would get 0755, so the 0700 expected below
        // has to come from MakeStateFolder itself.
        const mode_t mask = ::umask(022);
        const bool made = MakeStateFolder(base + "/state/dorvale");
        ::umask(mask);
        QVERIFY(made);
        QCOMPARE(modeOf(base + "/state"), 0700);
        QCOMPARE(modeOf(base + "/state/dorvale"), 0700);
        // An existing folder is used as it is.
        QVERIFY(MakeStateFolder(base + "/state/dorvale"));
        QVERIFY(!MakeStateFolder("relative/dorvale"));
        // /dev/null is not a folder, so nothing can be made beneath it, even by root.
        QVERIFY(!MakeStateFolder("/dev/null/dorvale"));
    }

    // The spare folder only where the runtime folder is the user's alone.
    void spareFolder_data()
    {
        QTest::addColumn<QByteArray>("runtime"); // "~" for a folder of the test's own
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("spare");
        QTest::newRow("unset") << QByteArray() << 0 << false;
        QTest::newRow("relative") << QByteArray("run/user") << 0 << false;
        QTest::newRow("the user's, private") << QByteArray("~") << 0700 << true;
        QTest::newRow("the user's, others may read it") << QByteArray("~") << 0755 << false;
        QTest::newRow("missing") << QByteArray("~/missing") << 0700 << false;
    }
    void spareFolder()
    {
        QFETCH(QByteArray, runtime);
        QFETCH(int, mode);
        QFETCH(bool, spare);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray own = QFile::encodeName(dir.path());
        // Rows that do not use this folder give mode 0 and get 0700 here. For "~/missing" the mode
        // goes to the parent; the folder named is not created.
        QVERIFY(::chmod(own.constData(), mode_t(mode ? mode : 0700)) == 0);
        const QByteArray old = qgetenv("XDG_RUNTIME_DIR");
        runtime.replace("~", own);
        if (runtime.isEmpty())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", runtime);
        // The answer is kept and compared only after the variable is put back, because a failing
        // QCOMPARE leaves the function at once.
        const QByteArray found = SpareFolderPath();
        qputenv("XDG_RUNTIME_DIR", old);
        QCOMPARE(found, spare ? own + "/dorvale" : QByteArray());
    }

private:
    QByteArray m_home;
    QByteArray m_state;
};

QTEST_GUILESS_MAIN(TestStateFolder)
#include "tst_statefolder.moc"
