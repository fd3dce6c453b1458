/*
 * Starts the editor on a private X server and accessibility bus, has a Python process read its
 * accessible tree, and checks the result. The script polls the bus until the named application has
 * a frame with at least four children, then prints that frame as nested JSON. The test parses this
 * once and stops the editor, so all later checks work on a snapshot. The helper functions look up
 * nodes, states and relations in that JSON and give empty results for whatever is absent.
 */
#include "tests/support/AccessibilityBus.h"
#include "tests/support/XServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

// The editor as a screen reader reads it: over AT-SPI, through the screen readers'
// own library (pyatspi), on a private X server and a private session bus.
namespace {

// Waits for the editor's frame, then writes its tree: role (its number in AT-SPI's
// enumeration, which stays while the names change: "push button" became "button" and
// ATSPI_ROLE_PUSH_BUTTON became ATSPI_ROLE_BUTTON), name, states, relations.
const char *const kReadTree = R"(
import json, sys, time
import pyatspi

def node(a, depth):
    relations = {}
    for r in a.getRelationSet():
        kind = r.getRelationType().value_nick
        relations[kind] = [r.getTarget(i).name for i in range(r.getNTargets())]
    return {"role": int(a.getRole()), "name": a.name, "description": a.description,
            "states": sorted(pyatspi.stateToString(s) for s in a.getState().getStates()),
            "relations": relations,
            "children": [node(a.getChildAtIndex(i), depth + 1) for i in range(a.childCount)]
                        if depth < 3 else []}

deadline = time.time() + 30
while time.time() < deadline:
    desktop = pyatspi.Registry.getDesktop(0)
    for app in (desktop.getChildAtIndex(i) for i in range(desktop.childCount)):
        if app is not None and app.name == sys.argv[1] and app.childCount > 0:
            frame = app.getChildAtIndex(0)
            if frame is not None and frame.childCount >= 4:
                print(json.dumps(node(frame, 0)))
                sys.exit(0)
    time.sleep(0.2)
sys.exit("the editor never appeared on the accessibility bus")
)";

// AT-SPI's role numbers (AtspiRole).
constexpr int kRoleFrame = 23;
constexpr int kRoleLabel = 29;
constexpr int kRolePushButton = 43;
constexpr int kRoleText = 61;

// Looks at direct children only and returns the first match. With no match the object is empty, so
// its role reads as 0 and a comparison with one of the role constants fails.
QJsonObject childNamed(const QJsonObject &parent, const QString &name)
{
    for (const QJsonValue &child : parent.value(QStringLiteral("children")).toArray()) {
        if (child.toObject().value(QStringLiteral("name")).toString() == name)
            return child.toObject();
    }
    return {};
}

QStringList states(const QJsonObject &node)
{
    QStringList list;
    for (const QJsonValue &state : node.value(QStringLiteral("states")).toArray())
        list.append(state.toString());
    return list;
}

// The relation is keyed by the nick the script wrote, such as "labelled-by". A relation that is
// absent and one without targets both give an empty list.
QStringList related(const QJsonObject &node, const char *relation)
{
    QStringList names;
    const QJsonArray targets =
        node.value(QStringLiteral("relations")).toObject().value(QLatin1String(relation)).toArray();
    for (const QJsonValue &target : targets)
        names.append(target.toString());
    return names;
}

} // namespace

class TestAtSpi : public QObject
{
    Q_OBJECT

private slots:
    void screenReaderReadsTheWindow()
    {
        // Declaration order matters: locals are destroyed in reverse, so the reader and editor
        // processes go before the bus, and the bus before the X server.
        XServer server;
        QString problem = server.start();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        AccessibilityBus bus;
        problem = bus.start(server.environment());
        QVERIFY2(problem.isEmpty(), qPrintable(problem));

        QProcess editor;
        editor.setProcessEnvironment(bus.environment(server.environment()));
        // Runs in the child before the program is executed, and the setting survives that step: if
        // the test dies early, the kernel sends the editor SIGTERM, so it is not left running.
        editor.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        editor.start(QStringLiteral(DORVALE_EDITOR));
        QVERIFY(editor.waitForStarted(10000));

        QProcess reader;
        reader.setProcessEnvironment(bus.environment(server.environment()));
        // With -c, Python sets sys.argv[0] to "-c", so the last argument arrives as sys.argv[1],
        // the application name to look for.
        reader.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-c"), QString::fromUtf8(kReadTree),
                      QStringLiteral("dorvale-script-editor")});
        // Longer than the script's own 30-second deadline, so an editor that never appears is
        // normally reported by the script's message and not as a hang.
        QVERIFY2(reader.waitForFinished(60000), "the screen reader's library hangs");
        const QByteArray err = reader.readAllStandardError();
        // The script's sys.exit with a string prints it to standard error and exits with 1, so
        // that text becomes the failure message here.
        QVERIFY2(reader.exitCode() == 0, err.contains("No module named")
                                             ? "no pyatspi (package python3-pyatspi)"
                                             : err.constData());
        // Output that does not parse gives an empty object, which the first role check below
        // catches as 0 against 23.
        const QJsonObject frame = QJsonDocument::fromJson(reader.readAllStandardOutput()).object();
        editor.terminate();
        editor.waitForFinished(5000);

        QCOMPARE(frame.value(QStringLiteral("role")).toInt(), kRoleFrame);
        QCOMPARE(frame.value(QStringLiteral("name")).toString(),
                 QStringLiteral("Dorvale - Script Editor v1.0"));

        const QString headerText = QStringLiteral("< Command >  < Parameter >");
        const QJsonObject header = childNamed(frame, headerText);
        QCOMPARE(header.value(QStringLiteral("role")).toInt(), kRoleLabel);
        QCOMPARE(related(header, "label-for"), QStringList());

        const QJsonObject script = childNamed(frame, QStringLiteral("Script"));
        QCOMPARE(script.value(QStringLiteral("role")).toInt(), kRoleText);
        QVERIFY2(states(script).contains(QStringLiteral("editable")),
                 qPrintable(states(script).join(u',')));
        QVERIFY(states(script).contains(QStringLiteral("multi line")));
        QVERIFY(!states(script).contains(QStringLiteral("read only")));
        // Described, not labelled, by the header: a label would be read in its place.
        QCOMPARE(related(script, "labelled-by"), QStringList());
        QCOMPARE(script.value(QStringLiteral("description")).toString(), headerText);

        const QJsonObject reference = childNamed(frame, QStringLiteral("Command reference"));
        QCOMPARE(reference.value(QStringLiteral("role")).toInt(), kRoleText);
        QVERIFY2(states(reference).contains(QStringLiteral("read only")),
                 qPrintable(states(reference).join(u',')));
        QVERIFY(states(reference).contains(QStringLiteral("multi line")));
        QVERIFY(!states(reference).contains(QStringLiteral("editable")));

        // The buttons, as before, inside their panel.
        QJsonObject panel;
        // The panel is recognised by holding a child named Save, not by a name of its own. If none
        // does, it stays empty and the role checks fail.
        for (const QJsonValue &child : frame.value(QStringLiteral("children")).toArray()) {
            if (!childNamed(child.toObject(), QStringLiteral("Save")).isEmpty())
                panel = child.toObject();
        }
        QCOMPARE(childNamed(panel, QStringLiteral("Save")).value(QStringLiteral("role")).toInt(),
                 kRolePushButton);
        QCOMPARE(childNamed(panel, QStringLiteral("Load")).value(QStringLiteral("role")).toInt(),
                 kRolePushButton);
    }
};

// The moc output is included below because the Q_OBJECT class is defined in this source file, not
// in a header.
QTEST_MAIN(TestAtSpi)
#include "tst_atspi.moc"
