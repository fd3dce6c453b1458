/*
 * Runs the editor as a separate process, started on an X server that belongs to one test run, and
 * judges it from outside: by window captions, pixels, exit codes, its output and messages on the
 * root window. Each test starts the server first, then the editor, and waits for a window by its
 * caption before grabbing or closing it. The picture taken by initTestCase is the reference that
 * the failed-load test compares with. Text is not read back but measured: the widths of its lines
 * stand for the content.
 */
#include "script/ScriptBuffer.h"
#include "tests/support/DesignLayouts.h"
#include "tests/support/EditorOnX.h"
#include "tests/support/NamedFiles.h"
#include "tests/support/TestFiles.h"
#include "tests/support/XProbe.h"
#include "tests/support/XServer.h"

#include <QTemporaryDir>
#include <QTest>

#include <QElapsedTimer>
#include <QScopeGuard>

#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/stat.h>

// The real program started with a file, as a file manager or a shell starts it, on an
// X server of its own; its windows are read back from the server.
namespace {

const QByteArray kDesignCaption = "Dorvale - Script Editor v1.0";
const QByteArray kBoxCaption = "Dorvale Menu Editor 1.0";
// Three lines, each longer than the one before.
const QByteArray kScript = "T 1\r\nT 22 22\r\nT 333 333 333\r\n";

// The editing area's pixels, at 96 dpi where one pixel is one.
QImage memoOf(const QImage &window)
{
    // The layout for 96 dpi fits only because startServer sets that value before the editor
    // starts. A null image gives a null copy, so callers may check for null after cropping.
    return window.copy(designLayoutAt(96)->memo);
}

// The widths of the text lines in the editing area, top to bottom: its yellow ink,
// cut into bands of rows.
QList<int> lineWidths(const QImage &memo)
{
    // Grey, black and white have equal green and blue and never count; pure yellow, with green 255
    // and blue 0, does.
    const auto yellow = [](QRgb rgb) { return qGreen(rgb) > qBlue(rgb) + 64; };
    QList<int> widths;
    bool inLine = false;
    for (int y = 0; y < memo.height(); ++y) {
        // Start values outside the row: right stays -1 when no pixel is yellow, which marks the
        // row as empty.
        int left = memo.width(), right = -1;
        for (int x = 0; x < memo.width(); ++x) {
            if (yellow(memo.pixel(x, y))) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
        // An empty row closes the band, so the next row with ink starts a new entry. An area
        // without ink gives an empty list.
        if (right < 0) {
            inLine = false;
            continue;
        }
        if (!inLine)
            widths.append(0);
        inLine = true;
        // The widest single row counts, not the span of the whole band: ink at 10 to 19 and then
        // at 12 to 30 gives 10, then 19.
        widths.last() = std::max(widths.last(), right - left + 1);
    }
    return widths;
}

xcb_atom_t internAtom(xcb_connection_t *x, const char *name)
{
    // The 0 asks the server to create the atom if nobody has used the name yet, so this works
    // before the editor has started.
    const XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        x, xcb_intern_atom(x, 0, uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Returns an empty string on success, otherwise the problem. The resource is merged only into a
// server that did start.
QString startServer(XServer &server)
{
    QString problem = server.start();
    if (problem.isEmpty())
        problem = server.mergeResources("Xft.dpi: 96");
    return problem;
}

} // namespace

// Qt Test calls the private slots in order, and a test with a _data slot once per row. Locals go
// in reverse order, so the editor is gone before the probe and the server it was started on.
class TestX11StartFile : public QObject
{
    Q_OBJECT

private slots:
    // The editing area as a start without a file shows it.
    void initTestCase()
    {
        XServer server;
        const QString problem = startServer(server);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        XProbe probe(server.display());
        EditorOnX editor(server, QStringLiteral(DORVALE_EDITOR), {});
        const xcb_window_t window = probe.waitForWindow(kDesignCaption);
        QVERIFY2(window, "the window never appeared");
        m_plainMemo = memoOf(probe.grabSettled(window));
        QVERIFY(!m_plainMemo.isNull());
        // One band of ink proves that the reference is not blank; against a blank one the later
        // comparison would say little.
        QCOMPARE(lineWidths(m_plainMemo).size(), 1);
    }

    void opensTheNamedFile_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("name");
        // %1 stands for the temporary folder, which exists only once the test function runs and
        // fills it in.
        QTest::newRow("full path") << QStringList{"%1/route.scr"} << "route.scr";
        QTest::newRow("relative path") << QStringList{"route.scr"} << "route.scr";
        QTest::newRow("file URI") << QStringList{"file://%1/route.scr"} << "route.scr";
        // As some launchers pass it: unescaped, with its spaces.
        QTest::newRow("file URI unescaped, with spaces")
            << QStringList{"file://%1/mein route.scr"} << "mein route.scr";
        // %C3%BC is ü in UTF-8 and %20 a space, so this row needs real decoding of the URI.
        QTest::newRow("file URI escaped, ü and a space")
            << QStringList{"file://%1/m%C3%BCller%20a.scr"} << "müller a.scr";
        // Without the -- the leading dash would make the name look like an option.
        QTest::newRow("-- before a name with a dash") << QStringList{"--", "-x.scr"} << "-x.scr";
    }
    void opensTheNamedFile()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, name);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString path = folder.filePath(name);
        QVERIFY(writeTestFile(path, kScript));
        for (QString &argument : arguments)
            argument = filled(argument, folder.path());

        XServer server;
        const QString problem = startServer(server);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        XProbe probe(server.display());
        // The folder goes along as the last argument because the rows with a bare file name can
        // only be found from there.
        EditorOnX editor(server, QStringLiteral(DORVALE_EDITOR), arguments, folder.path());
        // WM_NAME is of type STRING: Latin-1.
        const xcb_window_t window =
            probe.waitForWindow((QStringLiteral("Script Editor - ") + path).toLatin1());
        QVERIFY2(window, "no window named the file");
        const QImage shot = probe.grabSettled(window);
        QVERIFY(!shot.isNull());
        QVERIFY2(!probe.waitForWindow(kBoxCaption, 500), "an error box came up");

        const QList<int> widths = lineWidths(memoOf(shot));
        // The count comes first: a failed QCOMPARE leaves the function, so the indexes below stay
        // in range. The line break at the end of the script adds no band, as an empty line has no
        // ink.
        QCOMPARE(widths.size(), 3);
        QVERIFY2(widths[0] < widths[1] && widths[1] < widths[2],
                 qPrintable(QStringLiteral("line widths %1 %2 %3")
                                .arg(widths[0])
                                .arg(widths[1])
                                .arg(widths[2])));
        // Unmodified: closing asks nothing and ends with 0.
        QVERIFY(editor.close(window));
        QCOMPARE(editor.exitCode(), 0);
    }

    void failedLoadShowsTheBoxThenTheFirstLine_data()
    {
        QTest::addColumn<Named>("named");
        QTest::newRow("missing file") << Named::Missing;
        QTest::newRow("over the limit") << Named::TooLarge;
        QTest::newRow("folder") << Named::Folder;
        // A plain open for reading blocks on a FIFO until a writer comes, so a program that did
        // this would hang and show no box.
        QTest::newRow("FIFO, no writer") << Named::Fifo;
    }
    void failedLoadShowsTheBoxThenTheFirstLine()
    {
        QFETCH(Named, named);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString path = folder.filePath(QStringLiteral("route.scr"));
        QVERIFY(makeNamed(named, path, kScript));
        // A failed check inside a helper leaves only the helper, so the test has to stop itself.
        if (QTest::currentTestFailed())
            return;

        XServer server;
        const QString problem = startServer(server);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        XProbe probe(server.display());
        EditorOnX editor(server, QStringLiteral(DORVALE_EDITOR), {path});
        const xcb_window_t box = probe.waitForWindow(kBoxCaption);
        QVERIFY2(box, "no error box came up");
        const xcb_window_t window = probe.waitForWindow(kDesignCaption);
        QVERIFY2(window, "the window does not keep its caption");
        QVERIFY(editor.close(box));
        QElapsedTimer clock;
        clock.start();
        // The box takes a moment to go after the request to close. The picture must not be taken
        // while it is still up.
        while (probe.waitForWindow(kBoxCaption, 0) && clock.elapsed() < 20000)
            QThread::msleep(20);
        // The loop also ends when its 20 seconds are over, so the box is looked for once more.
        QVERIFY2(!probe.waitForWindow(kBoxCaption, 0), "the error box stays");

        QCOMPARE(memoOf(probe.grabSettled(window)), m_plainMemo);
        // Checked before closing, so that the exit code below belongs to this close and not to an
        // earlier end.
        QVERIFY(editor.running());
        QVERIFY(editor.close(window));
        QCOMPARE(editor.exitCode(), 0);
    }

    // Qt's own -display: the window comes up there, with DISPLAY naming none.
    void qtsDisplayOptionIsTaken()
    {
        XServer server;
        const QString problem = startServer(server);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        XProbe probe(server.display());
        QProcessEnvironment env = server.environment();
        // With the variable gone, only the -display argument can lead the editor to this server.
        // The probe is given the display directly and does not need it.
        env.remove(QStringLiteral("DISPLAY"));
        EditorOnX editor(server, QStringLiteral(DORVALE_EDITOR),
                         {QStringLiteral("-display"), server.display()}, QString(), env);
        const xcb_window_t window = probe.waitForWindow(kDesignCaption);
        QVERIFY2(window, "the window never appeared");
        QVERIFY(editor.close(window));
        QCOMPARE(editor.exitCode(), 0);
    }

    // The desktop entry asks for startup notification: a launcher gives the program an
    // ID and shows it as starting (a busy cursor) until the program says it is up.
    void tellsTheLauncherItIsUp()
    {
        XServer server;
        const QString problem = startServer(server);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        xcb_connection_t *x = xcb_connect(server.display().toLatin1().constData(), nullptr);
        // xcb_connect returns an object even when it fails, and that one must be released too,
        // hence the guard before the error check.
        const auto disconnect = qScopeGuard([x] { xcb_disconnect(x); });
        QVERIFY(!xcb_connection_has_error(x));
        // The messages go to the root window, to every client that listens there.
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
        // Startup messages are sent to the root window under this event mask; X has no mask of its
        // own for client messages. It must be set before the editor starts, or early pieces are
        // lost.
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(x, root, XCB_CW_EVENT_MASK, &mask);
        // Waiting for this reply also sends the queued mask request ahead of it, so the root
        // window is being watched from here on.
        const xcb_atom_t begin = internAtom(x, "_NET_STARTUP_INFO_BEGIN");
        const xcb_atom_t more = internAtom(x, "_NET_STARTUP_INFO");

        QProcessEnvironment env = server.environment();
        const QByteArray id = "dorvale-launcher-4711_TIME0";
        env.insert(QStringLiteral("DESKTOP_STARTUP_ID"), QString::fromLatin1(id));
        EditorOnX editor(server, QStringLiteral(DORVALE_EDITOR), {}, QString(), env);
        // One message in pieces of 20 bytes, the first of type BEGIN, ended by a 0 byte.
        QByteArray message;
        QElapsedTimer clock;
        clock.start();
        // The expected text has 38 bytes and its 0 byte makes 39, so it comes in two pieces, 40
        // bytes together.
        while (!message.contains('\0') && clock.elapsed() < 30000) {
            // Sleeps until data arrives, at most 100 ms, so that the time limit is looked at
            // regularly. The result does not matter, as the queue is read either way.
            pollfd fd = {xcb_get_file_descriptor(x), POLLIN, 0};
            ::poll(&fd, 1, 100);
            while (xcb_generic_event_t *event = xcb_poll_for_event(x)) {
                // Events from xcb belong to the caller; the guard frees them on the continue path
                // as well.
                const auto free = qScopeGuard([event] { std::free(event); });
                // The top bit only marks an event sent by another client, as these messages are,
                // so it is masked out before comparing.
                if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
                    continue;
                const auto *piece = reinterpret_cast<xcb_client_message_event_t *>(event);
                // A new beginning drops whatever was collected. A continuation with no beginning
                // before it is ignored below.
                if (piece->type == begin)
                    message.clear();
                if (piece->type == begin || (piece->type == more && !message.isEmpty()))
                    message.append(reinterpret_cast<const char *>(piece->data.data8), 20);
            }
            // On a broken connection no more pieces can come, so the test ends here instead of
            // running out the time.
            QVERIFY(!xcb_connection_has_error(x));
        }
        QCOMPARE(message.left(message.indexOf('\0')), "remove: ID=" + id);
        XProbe probe(server.display());
        const xcb_window_t window = probe.waitForWindow(kDesignCaption);
        QVERIFY2(window, "the window never appeared");
        QVERIFY(editor.close(window));
        QCOMPARE(editor.exitCode(), 0);
    }

    void wrongLineShowsNoWindow_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("unknown option") << QStringList{"--bogus"};
        QTest::newRow("second file") << QStringList{"a.scr", "b.scr"};
    }
    void wrongLineShowsNoWindow()
    {
        QFETCH(QStringList, arguments);
        XServer server;
        const QString problem = startServer(server);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        XProbe probe(server.display());
        EditorOnX editor(server, QStringLiteral(DORVALE_EDITOR), arguments);
        // No close comes before this: the program has to end by itself. Its output is read only
        // afterwards.
        QCOMPARE(editor.exitCode(), 2);
        const QByteArray error = editor.process().readAllStandardError();
        // Exactly one line is expected, and it has to point to --help.
        QCOMPARE(error.count('\n'), 1);
        QVERIFY2(error.contains("--help"), error.constData());
        QCOMPARE(editor.process().readAllStandardOutput(), QByteArray());
        QCOMPARE(probe.waitForWindow(kDesignCaption, 0), xcb_window_t(0));
    }

private:
    QImage m_plainMemo;
};

// Q_OBJECT stands in a source file here, so the moc output has to be included at the end, after
// the class.
QTEST_MAIN(TestX11StartFile)
#include "tst_x11startfile.moc"
