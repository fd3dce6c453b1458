// The session bus an X desktop autolaunched, found on the display itself: where
// nothing names a bus, the editor takes the address that dbus-launch --autolaunch
// published there for this user and machine, and uses it as one the environment names.
#include "app/SessionBusAddress.h"
#include "tests/support/XProbe.h"
#include "tests/support/XServer.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xcb.h>

#include <pwd.h>
#include <unistd.h>

namespace {

// The first of the two files that opens decides, even when it holds nothing. The trailing newline
// is trimmed, since the id becomes part of a selection name. Empty when neither opens.
QByteArray machineId()
{
    for (const char *path : {"/var/lib/dbus/machine-id", "/etc/machine-id"}) {
        QFile file(QString::fromLatin1(path));
        if (file.open(QIODevice::ReadOnly))
            return file.readAll().trimmed();
    }
    return {};
}

// Asks the password database for the real user id, so a changed USER variable has no effect. Empty
// where the id has no entry.
QByteArray userName()
{
    const passwd *user = ::getpwuid(::getuid());
    return user ? QByteArray(user->pw_name) : QByteArray();
}

// Starts the real dbus-launch as the first D-Bus program of a session does; its address.
QString autolaunch(XServer &server, QString *address)
{
    // The child gets the server's environment without a named bus, so the address can come only
    // from the display or from a bus started for it.
    QProcessEnvironment env = server.environment();
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    QProcess launch;
    launch.setProcessEnvironment(env);
    launch.start(QStringLiteral("dbus-launch"),
                 {QStringLiteral("--autolaunch=") + QString::fromLatin1(machineId())});
    if (!launch.waitForStarted(10000))
        return QStringLiteral("dbus-launch does not start (package dbus-x11)");
    // The exit code means something only once the process has ended, so the wait stands first. A
    // timeout and a failing exit share one message with whatever was written to standard error.
    if (!launch.waitForFinished(20000) || launch.exitCode() != 0)
        return QStringLiteral("dbus-launch failed: ") + launch.readAllStandardError();
    // The value is cut at the first equals sign only, as an address has its own:
    // DBUS_SESSION_BUS_ADDRESS=unix:path=/tmp/a yields unix:path=/tmp/a. Other lines are skipped.
    for (const QByteArray &line : launch.readAllStandardOutput().split('\n')) {
        if (line.startsWith("DBUS_SESSION_BUS_ADDRESS="))
            *address = QString::fromLatin1(line.mid(line.indexOf('=') + 1));
    }
    // An empty result means success, so the caller's string must be empty on entry for this check
    // to tell anything.
    return address->isEmpty() ? QStringLiteral("dbus-launch named no address") : QString();
}

// A client of the display that owns a selection and sets the address property on
// its window, the way dbus-launch does, with what a row puts there.
class Publisher
{
public:
    explicit Publisher(const QString &display)
        : m_connection(xcb_connect(display.toLatin1().constData(), nullptr))
    {
    }
    // The server destroys a client's windows when it disconnects, and with them the property and
    // the ownership of the selection. A publisher must therefore outlive the lookup it is meant
    // for.
    ~Publisher() { xcb_disconnect(m_connection); }

    // Sets the property before the selection is owned, so whoever finds the owner also finds the
    // address on it.
    void publish(const QByteArray &selectionName, xcb_atom_t type, const QByteArray &value)
    {
        const xcb_window_t window = xcb_generate_id(m_connection);
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        // X demands depth 0 and border width 0 of an input-only window. It is never mapped; it
        // only carries the property and owns the selection.
        xcb_create_window(m_connection, 0, window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, 0, nullptr);
        // The format stays 8 bits whatever the type, so the length is a count of bytes and a row
        // with a wrong type differs from a good one in the type alone.
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window,
                            atom("_DBUS_SESSION_BUS_ADDRESS"), type, 8, value.size(),
                            value.constData());
        xcb_set_selection_owner(m_connection, window, atom(selectionName), XCB_CURRENT_TIME);
        // Requests are buffered and carry no confirmation. The server answers in order, so this
        // reply shows that all the requests before it were handled; without it the lookup, on a
        // connection of its own, could come too early. xcb replies are freed by the caller.
        std::free(
            xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }

private:
    // Creates the atom if the display does not know the name yet (the 0 is only-if-exists). The
    // length is passed along, so no terminator is needed. XCB_ATOM_NONE when no reply comes.
    xcb_atom_t atom(const QByteArray &name)
    {
        auto *reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(name.size()), name.constData()),
            nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return value;
    }

    xcb_connection_t *m_connection;
};

// What a row puts on the display before the lookup. Only the first is a bus to be taken; each of
// the others but Nothing spoils one thing: the user, the machine, the type or the text.
enum class OnDisplay {
    AutolaunchedBus,
    Nothing,
    AnotherUsersBus,
    AnotherMachinesBus,
    AddressNotText,
    AddressWithLineBreak,
};

// What the environment offers beside the display. Either of the last two is to keep the display's
// address out.
enum class InEnvironment { Nothing, AddressNamed, SocketInRuntimeFolder };

} // namespace

class TestSessionBusAddress : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every row. The lookup writes to this process's own environment, so a row would
    // otherwise inherit the address the last one took, or its "bus" file. The private runtime
    // folder keeps the bus of the user running the test out of sight.
    void init()
    {
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        QVERIFY(m_runtime.isValid());
        QFile::remove(m_runtime.filePath(QStringLiteral("bus")));
        qputenv("XDG_RUNTIME_DIR", m_runtime.path().toLocal8Bit());
    }

    void takenOnlyWhereNothingNamesABus_data()
    {
        QTest::addColumn<OnDisplay>("onDisplay");
        QTest::addColumn<InEnvironment>("inEnvironment");
        QTest::addColumn<bool>("taken");
        // The only row that takes an address: a real bus on the display and nothing in the
        // environment.
        QTest::newRow("autolaunched bus, nothing named")
            << OnDisplay::AutolaunchedBus << InEnvironment::Nothing << true;
        QTest::newRow("autolaunched bus, address named")
            << OnDisplay::AutolaunchedBus << InEnvironment::AddressNamed << false;
        QTest::newRow("autolaunched bus, socket in the runtime folder")
            << OnDisplay::AutolaunchedBus << InEnvironment::SocketInRuntimeFolder << false;
        QTest::newRow("nothing on the display")
            << OnDisplay::Nothing << InEnvironment::Nothing << false;
        QTest::newRow("another user's bus")
            << OnDisplay::AnotherUsersBus << InEnvironment::Nothing << false;
        QTest::newRow("another machine's bus")
            << OnDisplay::AnotherMachinesBus << InEnvironment::Nothing << false;
        QTest::newRow("address not a text")
            << OnDisplay::AddressNotText << InEnvironment::Nothing << false;
        QTest::newRow("address with a line break")
            << OnDisplay::AddressWithLineBreak << InEnvironment::Nothing << false;
    }
    void takenOnlyWhereNothingNamesABus()
    {
        QFETCH(OnDisplay, onDisplay);
        QFETCH(InEnvironment, inEnvironment);
        QFETCH(bool, taken);
        // The selection names are built from the id, so with a missing one the rows that expect
        // nothing would pass without testing anything.
        QVERIFY2(machineId().size() == 32, "no machine id");
        XServer server;
        const QString problem = server.start();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));

        // Declared at function level so that its window and selection last until the lookup is
        // over.
        Publisher publisher(server.display());
        const QByteArray ours = "_DBUS_SESSION_BUS_SELECTION_" + userName() + '_' + machineId();
        const QByteArray elsewhere = "unix:path=/tmp/dbus-elsewhere";
        QString published;
        switch (onDisplay) {
        case OnDisplay::AutolaunchedBus: {
            const QString why = autolaunch(server, &published);
            QVERIFY2(why.isEmpty(), qPrintable(why));
            break;
        }
        case OnDisplay::Nothing:
            break;
        case OnDisplay::AnotherUsersBus:
            // The added x gives a user whose name merely begins with ours, so a comparison by
            // prefix would wrongly match.
            publisher.publish("_DBUS_SESSION_BUS_SELECTION_" + userName() + "x_" + machineId(),
                              XCB_ATOM_STRING, elsewhere);
            break;
        // Same user and an id of the right length; only its digits differ.
        case OnDisplay::AnotherMachinesBus:
            publisher.publish("_DBUS_SESSION_BUS_SELECTION_" + userName() + '_' +
                                  QByteArray(32, 'f'),
                              XCB_ATOM_STRING, elsewhere);
            break;
        case OnDisplay::AddressNotText:
            // The right selection and a usable address, but the property claims to be a number.
            publisher.publish(ours, XCB_ATOM_CARDINAL, elsewhere);
            break;
        case OnDisplay::AddressWithLineBreak:
            publisher.publish(ours, XCB_ATOM_STRING, elsewhere + "\nrest");
            break;
        }

        const QByteArray named = "unix:path=/tmp/dbus-named";
        if (inEnvironment == InEnvironment::AddressNamed)
            qputenv("DBUS_SESSION_BUS_ADDRESS", named);
        if (inEnvironment == InEnvironment::SocketInRuntimeFolder) {
            // Opening for writing creates an empty plain file, which stays after the block closes
            // it. The row expects its presence alone to stop the search.
            QFile socket(m_runtime.filePath(QStringLiteral("bus")));
            QVERIFY(socket.open(QIODevice::WriteOnly));
        }
        // Asked before the lookup, which may set the very variable this depends on. What the
        // display holds plays no part in the answer.
        QCOMPARE(SessionBusSought(), inEnvironment == InEnvironment::Nothing);

        xcb_connection_t *display = xcb_connect(server.display().toLatin1().constData(), nullptr);
        // Called even where no bus is sought, so the rows also show that the call itself leaves a
        // named address alone.
        TakeSessionBusFromDisplay(display);
        xcb_disconnect(display);

        // A row that takes nothing must leave the variable as it was: the named address, or unset.
        const QByteArray expected = taken ? published.toLatin1()
                                    : inEnvironment == InEnvironment::AddressNamed ? named
                                                                                   : QByteArray();
        QCOMPARE(qgetenv("DBUS_SESSION_BUS_ADDRESS"), expected);
        // qgetenv gives an empty array both for an unset and for an empty variable; this check
        // tells the two apart.
        QCOMPARE(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"), !expected.isEmpty());
    }

    // The real program where nothing names a bus: on the bus the display names,
    // its accessibility bridge connected.
    void editorJoinsTheAutolaunchedBus()
    {
        XServer server;
        const QString problem = server.start();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QString address;
        const QString why = autolaunch(server, &address);
        QVERIFY2(why.isEmpty(), qPrintable(why));

        QProcessEnvironment env = server.environment();
        // With the variable gone and no "bus" file in the private runtime folder, the display is
        // the only place left that names the bus.
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        QProcess editor;
        editor.setProcessEnvironment(env);
        editor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        editor.start(QStringLiteral(DORVALE_EDITOR), {});
        QVERIFY(editor.waitForStarted(10000));
        QVERIFY(XProbe(server.display()).waitForWindow("Dorvale - Script Editor v1.0"));

        QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("found"));
        QVERIFY2(bus.isConnected(), qPrintable(bus.lastError().message()));
        // Each connection to a bus has one unique name beginning with a colon, so those names
        // alone cover every client. The bus is asked for the process behind each, and the editor's
        // process id settles it.
        const auto onTheBus = [&bus, &editor] {
            const QStringList names = bus.interface()->registeredServiceNames().value();
            for (const QString &name : names) {
                if (name.startsWith(u':') &&
                    bus.interface()->servicePid(name).value() == uint(editor.processId()))
                    return true;
            }
            return false;
        };
        // The window may be up before the editor has connected, so the bus is asked again until
        // the time is over.
        QTRY_VERIFY_WITH_TIMEOUT(onTheBus(), 20000);
        editor.terminate();
        QVERIFY(editor.waitForFinished(10000));
        QDBusConnection::disconnectFromBus(QStringLiteral("found"));
    }

private:
    QTemporaryDir m_runtime;
};

// This process shows no window itself, so a QCoreApplication is enough and the test needs no
// display of its own.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    TestSessionBusAddress test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sessionbusaddress.moc"
