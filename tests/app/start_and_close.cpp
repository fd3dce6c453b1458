// Starts a program on the X display in DISPLAY, waits for its window (by window
// class) to be shown, and asks it to close the way a window manager's close
// button does (WM_DELETE_WINDOW). Exits with the program's exit code, or 125
// when the window never came or the program did not end in time.
//   start_and_close [--own-display] WINDOW-CLASS PROGRAM [ARGUMENTS...]
// --own-display starts a private Xvfb for the run and starts the program as a
// user's desktop would, with no Qt platform or Wayland display named.
#include <xcb/xcb.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

extern char **environ;

namespace {

constexpr int kGaveUp = 125;
constexpr auto kPatience = std::chrono::seconds(30);

// An xcb reply, freed with the C library's free() however the caller leaves.
struct XcbFree
{
    void operator()(void *reply) const { std::free(reply); }
};
template <typename Reply> using XcbReply = std::unique_ptr<Reply, XcbFree>;

xcb_atom_t atom(xcb_connection_t *x, const char *name)
{
    const XcbReply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, std::strlen(name), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// WM_CLASS holds the instance and the class name, each ending in a NUL.
bool hasClass(xcb_connection_t *x, xcb_window_t window, const std::string &wanted)
{
    const XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        x, xcb_get_property(x, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr));
    if (!reply)
        return false;
    const char *value = static_cast<const char *>(xcb_get_property_value(reply.get()));
    const std::string names(value, xcb_get_property_value_length(reply.get()));
    for (size_t start = 0; start < names.size();) {
        const size_t end = names.find('\0', start);
        if (names.compare(start, end - start, wanted) == 0)
            return true;
        start = end == std::string::npos ? names.size() : end + 1;
    }
    return false;
}

bool viewable(xcb_connection_t *x, xcb_window_t window)
{
    const XcbReply<xcb_get_window_attributes_reply_t> reply(
        xcb_get_window_attributes_reply(x, xcb_get_window_attributes(x, window), nullptr));
    return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
}

xcb_window_t shownWindow(xcb_connection_t *x, xcb_window_t root, const std::string &windowClass)
{
    const XcbReply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(x, xcb_query_tree(x, root), nullptr));
    if (!tree)
        return XCB_WINDOW_NONE;
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        if (hasClass(x, children[i], windowClass) && viewable(x, children[i]))
            return children[i];
    }
    return XCB_WINDOW_NONE;
}

// Xvfb picks a free display itself and writes its number down the pipe.
pid_t startXvfb()
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return -1;
    const std::string fd = std::to_string(pipeFds[1]);
    const char *arguments[] = {"Xvfb",    "-displayfd", fd.c_str(),    "-nolisten", "tcp",
                               "-screen", "0",          "1024x768x24", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t server = -1;
    if (::posix_spawnp(&server, "Xvfb", &actions, nullptr, const_cast<char **>(arguments),
                       environ) != 0)
        server = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    std::string number;
    char c;
    while (server > 0 && ::read(pipeFds[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(pipeFds[0]);
    if (server > 0 && number.empty()) {
        ::kill(server, SIGTERM);
        ::waitpid(server, nullptr, 0);
        return -1;
    }
    if (server > 0) {
        ::setenv("DISPLAY", (":" + number).c_str(), 1);
        for (const char *name :
             {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "SESSION_MANAGER"})
            ::unsetenv(name);
    }
    return server;
}

// Reaps the child if it ended; its exit code, 128 + signal, or -1 while it runs.
int ended(pid_t child)
{
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) != child)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

int run(const char *windowClass, char **program);

int main(int argc, char *argv[])
{
    const bool ownDisplay = argc > 1 && std::strcmp(argv[1], "--own-display") == 0;
    if (argc < (ownDisplay ? 4 : 3)) {
        std::fprintf(stderr, "usage: start_and_close [--own-display] WINDOW-CLASS PROGRAM "
                             "[ARGUMENTS...]\n");
        return 2;
    }
    pid_t server = 0;
    if (ownDisplay && (server = startXvfb()) < 0) {
        std::fprintf(stderr, "start_and_close: Xvfb did not start\n");
        return 2;
    }
    const int code = run(argv[ownDisplay ? 2 : 1], argv + (ownDisplay ? 3 : 2));
    if (server > 0) {
        ::kill(server, SIGTERM);
        ::waitpid(server, nullptr, 0);
    }
    return code;
}

int run(const char *windowClass, char **program)
{
    xcb_connection_t *x = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(x)) {
        std::fprintf(stderr, "start_and_close: no X display\n");
        return 2;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;

    pid_t child = 0;
    if (::posix_spawn(&child, program[0], nullptr, nullptr, program, environ) != 0) {
        std::perror(program[0]);
        return 2;
    }

    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    xcb_window_t window = XCB_WINDOW_NONE;
    int code = -1;
    while (!window && (code = ended(child)) < 0 && std::chrono::steady_clock::now() < deadline) {
        window = shownWindow(x, root, windowClass);
        if (!window)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (code >= 0) {
        std::fprintf(stderr, "start_and_close: %s ended before its window came\n", program[0]);
        xcb_disconnect(x);
        return code == 0 ? kGaveUp : code;
    }
    if (window) {
        xcb_client_message_event_t message = {};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = atom(x, "WM_PROTOCOLS");
        message.data.data32[0] = atom(x, "WM_DELETE_WINDOW");
        message.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(x, 0, window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char *>(&message));
        xcb_flush(x);
        while ((code = ended(child)) < 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    xcb_disconnect(x);
    if (code < 0) {
        std::fprintf(stderr, "start_and_close: %s\n",
                     window ? "the program did not end after the close" : "no window came");
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        return kGaveUp;
    }
    return code;
}
