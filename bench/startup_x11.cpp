// Start-up on an X desktop: from the program's start until its window is mapped and
// painted whole, the real program against a plain Qt program with the same widgets,
// started in turns on one Xvfb at 120 dpi. Both run once with no session-bus address
// (as in a plain X session: the bus that the first start autolaunched is found on
// the display) and once with the address of a live private session bus.
// Targets: the editor's median at most 0.9 times the twin's without an address,
// at most 1.0 times with a live bus.

#include "bench/Figures.h"
#include "tests/support/XServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QProcess>

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

namespace {

constexpr int kRounds = 41;
// Upper limits for the editor's median divided by the twin's. With the twin at 200 ms, 0.90 allows
// the editor 180 ms.
constexpr double kTargetWithoutBus = 0.90;
constexpr double kTargetWithBus = 1.00;
// Both must be paths to the programs, since posix_spawn() does not search PATH.
const char kEditor[] = BENCH_EDITOR;
const char kTwin[] = BENCH_TWIN;

// An environment in the form exec wants it.
class Environment
{
public:
    // All entries are stored before the first pointer is taken. The pointers lead into the buffers
    // of m_entries, so that list must not change afterwards.
    explicit Environment(const QProcessEnvironment &env)
    {
        for (const QString &entry : env.toStringList())
            m_entries.append(entry.toLocal8Bit());
        for (QByteArray &entry : m_entries)
            m_pointers.push_back(entry.data());
        // exec finds the end of the array by this null pointer; an empty environment is the null
        // alone.
        m_pointers.push_back(nullptr);
    }
    char **get() { return m_pointers.data(); }

private:
    QList<QByteArray> m_entries;
    std::vector<char *> m_pointers;
};

// Watches the display for a client's window: created, mapped, then painted whole.
class Watcher
{
public:
    // Returns an empty string on success, else the problem in words. It must have succeeded before
    // startOnce() is called.
    QString open(const QString &display)
    {
        // xcb_connect() gives a connection object even when it fails, so the error is asked for
        // separately and the destructor disconnects in either case.
        m_connection = xcb_connect(display.toLatin1().constData(), nullptr);
        if (xcb_connection_has_error(m_connection))
            return QStringLiteral("cannot connect to ") + display;
        const xcb_query_extension_reply_t *damage =
            xcb_get_extension_data(m_connection, &xcb_damage_id);
        if (!damage || !damage->present)
            return QStringLiteral("the X server has no DAMAGE extension");
        // The server assigns an extension's event numbers when it runs, so this type cannot be a
        // constant.
        m_damageEvent = damage->first_event + XCB_DAMAGE_NOTIFY;
        // The DAMAGE extension wants the version negotiated before its other requests. The reply
        // itself is not needed and is freed at once.
        std::free(xcb_damage_query_version_reply(
            m_connection, xcb_damage_query_version(m_connection, 1, 1), nullptr));
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        // Set on the root, this mask reports the creation, mapping, resizing and destruction of
        // its direct children, the top-level windows of any client.
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
        // Waits until the server has taken the mask; otherwise a program started right after could
        // create its window unreported.
        sync();
        return {};
    }
    ~Watcher()
    {
        if (m_connection)
            xcb_disconnect(m_connection);
    }

    // Milliseconds from the start until the window was mapped and painted, or -1.
    struct Start
    {
        double mapped = -1;
        double painted = -1;
        QImage firstPicture;
        QImage settledPicture;
    };
    // Runs one program up to its first whole paint, then kills it. Creation puts a damage object
    // on each top-level window, mapping picks the window to follow, and damage covering that
    // window ends the measurement. A time that was not reached stays -1.
    Start startOnce(const char *program, Environment &env, bool keepPictures)
    {
        Start result;
        // Events left from the previous child would otherwise be taken for this one's, all the
        // more as the server can hand out the same window ids again.
        drain();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        char *arguments[] = {const_cast<char *>(program), nullptr};
        QElapsedTimer clock;
        // Started before the spawn, so that creating the process and loading the program count
        // too.
        clock.start();
        pid_t child = 0;
        const int spawned = posix_spawn(&child, program, &actions, nullptr, arguments, env.get());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            return result;

        QMap<xcb_window_t, QSize> created;
        xcb_window_t mapped = 0;
        while (result.painted < 0 && clock.elapsed() < 30000) {
            // Comes back empty after about 100 ms of silence, so the limit of 30 seconds is
            // checked even when no event arrives.
            xcb_generic_event_t *event = next(100);
            if (!event)
                continue;
            // The top bit only marks events sent by another client through SendEvent; the type is
            // in the lower seven.
            const int type = event->response_type & 0x7f;
            if (type == XCB_CREATE_NOTIFY) {
                const auto *create = reinterpret_cast<xcb_create_notify_event_t *>(event);
                if (create->parent == m_root) {
                    created.insert(create->window, QSize(create->width, create->height));
                    // Attached at creation, because waiting for the mapping could miss the first
                    // paint. The damage is never subtracted, so its bounding box grows over
                    // several paints: the upper 200 rows of a 564x349 window and then the rest add
                    // up to the whole.
                    xcb_damage_create(m_connection, xcb_generate_id(m_connection), create->window,
                                      XCB_DAMAGE_REPORT_LEVEL_BOUNDING_BOX);
                    // Without the flush the request could sit in the output buffer while next()
                    // waits for events.
                    xcb_flush(m_connection);
                }
            } else if (type == XCB_CONFIGURE_NOTIFY) {
                const auto *configure = reinterpret_cast<xcb_configure_notify_event_t *>(event);
                // The size at creation may not be the final one, and the test for a whole paint
                // needs the current one.
                if (created.contains(configure->window))
                    created[configure->window] = QSize(configure->width, configure->height);
            } else if (type == XCB_MAP_NOTIFY) {
                const auto *map = reinterpret_cast<xcb_map_notify_event_t *>(event);
                // Only the first of the program's windows to be mapped is followed; later ones
                // change nothing.
                if (created.contains(map->window) && !mapped) {
                    mapped = map->window;
                    result.mapped = clock.nsecsElapsed() / 1e6;
                }
            } else if (type == m_damageEvent) {
                const auto *damage = reinterpret_cast<xcb_damage_notify_event_t *>(event);
                const QSize size = created.value(damage->drawable);
                // Whole means from the corner 0,0 over the full width and height. For a window of
                // 564x349 an area of 564x300 is not enough, and the loop goes on.
                if (mapped && damage->drawable == mapped && damage->area.x == 0 &&
                    damage->area.y == 0 && damage->area.width >= size.width() &&
                    damage->area.height >= size.height()) {
                    result.painted = clock.nsecsElapsed() / 1e6;
                }
            }
            std::free(event);
        }
        // Taken after both times are fixed, so neither includes the pause, and before the kill,
        // while the window still exists. The measured rounds leave the pictures out, which spares
        // a second for each start.
        if (keepPictures && result.painted >= 0) {
            result.firstPicture = picture(mapped);
            QThread::msleep(1000);
            result.settledPicture = picture(mapped);
        }
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        // Until the server has taken the window away again.
        QElapsedTimer gone;
        gone.start();
        // With no window mapped there is nothing to wait for. The limit of 5 seconds keeps a
        // missing event from holding up the run.
        while (mapped && gone.elapsed() < 5000) {
            xcb_generic_event_t *event = next(100);
            const bool destroyed =
                event && (event->response_type & 0x7f) == XCB_DESTROY_NOTIFY &&
                reinterpret_cast<xcb_destroy_notify_event_t *>(event)->window == mapped;
            std::free(event);
            if (destroyed)
                break;
        }
        return result;
    }

private:
    // The server handles a client's requests in order, so once this reply is here, all earlier
    // requests are done. The focus itself is of no interest.
    void sync()
    {
        std::free(
            xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }

    // Returns an event that the caller must free, or null when none came in time.
    xcb_generic_event_t *next(int timeoutMs)
    {
        if (xcb_generic_event_t *event = xcb_poll_for_event(m_connection))
            return event;
        // The queue is asked before the socket: xcb may have read events already, and poll() would
        // not report those.
        pollfd fd = {xcb_get_file_descriptor(m_connection), POLLIN, 0};
        ::poll(&fd, 1, timeoutMs);
        return xcb_poll_for_event(m_connection);
    }

    // Takes only what has arrived and does not wait for more.
    void drain()
    {
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection))
            std::free(event);
    }

    // Returns a null image when the window's geometry or contents cannot be had, or when the
    // pixels do not take four bytes each.
    QImage picture(xcb_window_t window)
    {
        auto *shape =
            xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr);
        if (!shape)
            return {};
        auto *reply =
            xcb_get_image_reply(m_connection,
                                xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0,
                                              shape->width, shape->height, ~0u),
                                nullptr);
        QImage image;
        // A 564x349 window must give 787,344 bytes. QImage only wraps the reply's buffer here, so
        // copy() is needed before that buffer is freed below.
        if (reply && xcb_get_image_data_length(reply) == shape->width * shape->height * 4)
            image = QImage(xcb_get_image_data(reply), shape->width, shape->height, shape->width * 4,
                           QImage::Format_RGB32)
                        .copy();
        std::free(reply);
        std::free(shape);
        return image;
    }

    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = 0;
    // No event type is negative, so nothing matches before open() has set it.
    int m_damageEvent = -1;
};

// A session bus of our own, as a desktop session starts one.
class SessionBus
{
public:
    // Returns an empty string once the address is known, else the problem. With --nofork the
    // daemon stays our direct child, so the destructor can end it; --print-address=1 writes the
    // address to the standard output read here.
    QString start(const QProcessEnvironment &env)
    {
        m_daemon.setProcessEnvironment(env);
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"),
                        QStringLiteral("--print-address=1")});
        if (!m_daemon.waitForStarted(10000))
            return QStringLiteral("dbus-daemon does not start (package dbus-daemon)");
        QElapsedTimer clock;
        clock.start();
        while (!m_daemon.canReadLine() && clock.elapsed() < 10000)
            m_daemon.waitForReadyRead(500);
        m_address = QString::fromLatin1(m_daemon.readLine().trimmed());
        return m_address.isEmpty() ? QStringLiteral("dbus-daemon named no address") : QString();
    }
    QString address() const { return m_address; }
    ~SessionBus()
    {
        // Asks first and kills only after 5 seconds. The last wait collects a killed daemon and
        // returns at once if it has already ended.
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(5000))
            m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }

private:
    QProcess m_daemon;
    QString m_address;
};

// Milliseconds, one entry a round in either list.
struct Series
{
    QList<double> editor;
    QList<double> twin;
};

// False means either that a start failed or that the target was missed; the output tells which.
bool run(Watcher &watcher, Environment &env, const char *what, double target)
{
    // The first starts warm the file cache and, without an address, autolaunch the bus;
    // they also check that the first whole paint is what the window goes on to show.
    for (const char *program : {kTwin, kEditor}) {
        const Watcher::Start start = watcher.startOnce(program, env, true);
        if (start.painted < 0) {
            std::fprintf(stderr, "%s: no window painted\n", program);
            return false;
        }
        // Two null images compare equal, so a failed picture has to be caught by itself.
        if (start.firstPicture.isNull() || start.firstPicture != start.settledPicture) {
            std::fprintf(stderr, "%s: the first whole paint is not the window's picture\n",
                         program);
            return false;
        }
    }
    Series mapped;
    Series painted;
    for (int round = 0; round < kRounds; ++round) {
        // In turns, each first every other round.
        const bool twinFirst = round % 2 == 0;
        // Round 0 runs the twin and then the editor, round 1 the reverse. Over 41 rounds the twin
        // goes first 21 times and the editor 20.
        for (const bool isTwin : {twinFirst, !twinFirst}) {
            const Watcher::Start start = watcher.startOnce(isTwin ? kTwin : kEditor, env, false);
            if (start.painted < 0) {
                std::fprintf(stderr, "a start did not reach its first paint\n");
                return false;
            }
            (isTwin ? mapped.twin : mapped.editor).append(start.mapped);
            (isTwin ? painted.twin : painted.editor).append(start.painted);
        }
    }
    const Spread e = spread(painted.editor);
    const Spread t = spread(painted.twin);
    const Spread em = spread(mapped.editor);
    const Spread tm = spread(mapped.twin);
    // Only the painted times decide; the mapped ones are printed for information. Medians of 190
    // and 200 ms give 0.95, which misses 0.90 but meets 1.00.
    const double ratio = e.median / t.median;
    std::printf("%s, ms to mapped and painted, median [min, max] of %d:\n"
                "  editor     %6.1f [%6.1f, %6.1f]   (mapped %6.1f [%6.1f, %6.1f])\n"
                "  plain Qt   %6.1f [%6.1f, %6.1f]   (mapped %6.1f [%6.1f, %6.1f])\n"
                "  ratio %.3f (target <= %.2f) %s\n",
                what, kRounds, e.median, e.min, e.max, em.median, em.min, em.max, t.median, t.min,
                t.max, tm.median, tm.min, tm.max, ratio, target,
                ratio <= target ? "met" : "MISSED");
    // Shows this result before the next long series, even when the output goes to a pipe or file.
    std::fflush(stdout);
    return ratio <= target;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    XServer server;
    QString problem = server.start();
    if (problem.isEmpty())
        problem = server.mergeResources("Xft.dpi: 120");
    // Declared after the server and so destroyed before it: the connection is closed while the
    // server still runs.
    Watcher watcher;
    if (problem.isEmpty())
        problem = watcher.open(server.display());
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(problem));
        return 2;
    }

    // As in a plain X session: no address, nothing at $XDG_RUNTIME_DIR/bus.
    QProcessEnvironment plain = server.environment();
    plain.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    Environment withoutBus(plain);
    // The result is kept rather than acted on, so the second series runs even after a miss.
    const bool withoutMet = run(watcher, withoutBus, "no session-bus address", kTargetWithoutBus);

    // Started only now, so that the first series runs without it, and alive until main() ends,
    // past the second series.
    SessionBus bus;
    problem = bus.start(plain);
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(problem));
        return 2;
    }
    QProcessEnvironment desktop = plain;
    desktop.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    Environment withBus(desktop);
    const bool withMet = run(watcher, withBus, "a live session bus", kTargetWithBus);
    // 0 when both targets are met, 1 when a series failed or missed; 2 above stands for a setup
    // that did not work.
    return withoutMet && withMet ? 0 : 1;
}
