// A session manager for the logout tests, on the X session management library:
// one client at a time, a logout when asked on standard input.
//
// Prints "address <SESSION_MANAGER value>" first, then one line per event:
// "registered", "interact-request", "interact-done <cancel>", "save-done
// <success>", then "die" or "shutdown-cancelled", and "closed" when the client
// goes. Reads "logout" (a shutdown with interaction allowed), "logout-cancelled"
// (the same, cancelled at the end as when another client refuses), "die" and
// "quit".
#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

SmsConn g_client = nullptr;
IceConn g_clientIce = nullptr;
bool g_shuttingDown = false;
bool g_cancelled = false;
bool g_cancelElsewhere = false;

void report(const std::string &line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Ends the client's connection; inside a callback the library closes it once
// the message is handled, and IceProcessMessages then says so.
void dropClient()
{
    if (g_client)
        SmsCleanUp(g_client);
    if (g_clientIce) {
        IceSetShutdownNegotiation(g_clientIce, False);
        IceCloseConnection(g_clientIce);
        report("closed");
    }
    g_client = nullptr;
    g_clientIce = nullptr;
}

Status registerClient(SmsConn conn, SmPointer, char *previousId)
{
    std::free(previousId);
    char *id = SmsGenerateClientID(conn);
    const Status status = SmsRegisterClientReply(conn, id);
    std::free(id);
    report("registered");
    return status;
}

void interactRequest(SmsConn conn, SmPointer, int)
{
    report("interact-request");
    SmsInteract(conn);
}

void interactDone(SmsConn, SmPointer, Bool cancelShutdown)
{
    g_cancelled = g_cancelled || cancelShutdown;
    report("interact-done " + std::to_string(cancelShutdown ? 1 : 0));
}

void saveYourselfRequest(SmsConn, SmPointer, int, Bool, int, Bool, Bool) {}

void phase2Request(SmsConn conn, SmPointer)
{
    SmsSaveYourselfPhase2(conn);
}

void saveYourselfDone(SmsConn conn, SmPointer, Bool success)
{
    report("save-done " + std::to_string(success ? 1 : 0));
    if (!g_shuttingDown)
        return;
    g_shuttingDown = false;
    if (g_cancelled || !success || g_cancelElsewhere) {
        SmsShutdownCancelled(conn);
        report("shutdown-cancelled");
    } else {
        SmsDie(conn);
        report("die");
    }
}

void closeConnection(SmsConn, SmPointer, int count, char **reasons)
{
    SmFreeReasons(count, reasons);
    dropClient();
}

void setProperties(SmsConn, SmPointer, int count, SmProp **props)
{
    for (int i = 0; i < count; ++i)
        SmFreeProperty(props[i]);
    std::free(props);
}

void deleteProperties(SmsConn, SmPointer, int count, char **names)
{
    for (int i = 0; i < count; ++i)
        std::free(names[i]);
    std::free(names);
}

void getProperties(SmsConn conn, SmPointer)
{
    SmsReturnProperties(conn, 0, nullptr);
}

Status newClient(SmsConn conn, SmPointer, unsigned long *mask, SmsCallbacks *callbacks, char **)
{
    g_client = conn;
    std::memset(callbacks, 0, sizeof *callbacks);
    callbacks->register_client.callback = registerClient;
    callbacks->interact_request.callback = interactRequest;
    callbacks->interact_done.callback = interactDone;
    callbacks->save_yourself_request.callback = saveYourselfRequest;
    callbacks->save_yourself_phase2_request.callback = phase2Request;
    callbacks->save_yourself_done.callback = saveYourselfDone;
    callbacks->close_connection.callback = closeConnection;
    callbacks->set_properties.callback = setProperties;
    callbacks->delete_properties.callback = deleteProperties;
    callbacks->get_properties.callback = getProperties;
    *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask |
            SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask |
            SmsSaveYourselfDoneProcMask | SmsCloseConnectionProcMask | SmsSetPropertiesProcMask |
            SmsDeletePropertiesProcMask | SmsGetPropertiesProcMask;
    return 1;
}

// The test's own client on a private socket; nothing to authenticate.
Bool anyHost(char *)
{
    return True;
}

// The library's default ends the process on a lost connection; a lost client is
// only an event here.
void ignoreIoError(IceConn) {}

} // namespace

int main()
{
    char error[256] = {};
    IceSetIOErrorHandler(ignoreIoError);
    if (!SmsInitialize("dorvale-tests", "1.0", newClient, nullptr, anyHost, sizeof error, error)) {
        std::fprintf(stderr, "SmsInitialize: %s\n", error);
        return 1;
    }
    int count = 0;
    IceListenObj *listeners = nullptr;
    if (!IceListenForConnections(&count, &listeners, sizeof error, error)) {
        std::fprintf(stderr, "IceListenForConnections: %s\n", error);
        return 1;
    }
    // Only the local sockets are announced, all of them, comma-separated as a desktop's
    // manager does: a client tries each in turn, and Debian's libICE after 13 connects to
    // the abstract one as if it were a path, so only the path one ("unix/") answers
    // there. Network listeners stop listening.
    std::vector<IceListenObj> local;
    std::string address;
    for (int i = 0; i < count; ++i) {
        char *id = IceGetListenConnectionString(listeners[i]);
        if (std::strncmp(id, "local/", 6) == 0 || std::strncmp(id, "unix/", 5) == 0) {
            local.push_back(listeners[i]);
            IceSetHostBasedAuthProc(listeners[i], anyHost);
            address += (address.empty() ? "" : ",") + std::string(id);
        } else {
            ::shutdown(IceGetListenConnectionNumber(listeners[i]), SHUT_RDWR);
        }
        std::free(id);
    }
    if (local.empty()) {
        std::fprintf(stderr, "no local listener\n");
        return 1;
    }
    report("address " + address);

    std::string input;
    bool running = true;
    while (running) {
        std::vector<pollfd> fds;
        fds.push_back({STDIN_FILENO, POLLIN, 0});
        for (IceListenObj listener : local)
            fds.push_back({IceGetListenConnectionNumber(listener), POLLIN, 0});
        IceConn watched = g_clientIce;
        if (watched)
            fds.push_back({IceConnectionNumber(watched), POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0)
            continue;

        if (watched && fds.back().revents &&
            IceProcessMessages(watched, nullptr, nullptr) != IceProcessMessagesSuccess)
            dropClient();
        for (size_t i = 0; i < local.size(); ++i) {
            if (!fds[i + 1].revents)
                continue;
            IceAcceptStatus status;
            IceConn ice = IceAcceptConnection(local[i], &status);
            if (!ice || status != IceAcceptSuccess)
                continue;
            while (IceConnectionStatus(ice) == IceConnectPending) {
                if (IceProcessMessages(ice, nullptr, nullptr) == IceProcessMessagesIOError)
                    break;
            }
            if (IceConnectionStatus(ice) == IceConnectAccepted && !g_clientIce)
                g_clientIce = ice;
            else
                IceCloseConnection(ice);
        }
        if (fds[0].revents) {
            char buffer[256];
            const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (got <= 0)
                break;
            input.append(buffer, static_cast<size_t>(got));
            for (size_t end; (end = input.find('\n')) != std::string::npos;) {
                const std::string command = input.substr(0, end);
                input.erase(0, end + 1);
                if (command == "quit")
                    running = false;
                else if ((command == "logout" || command == "logout-cancelled") && g_client) {
                    g_shuttingDown = true;
                    g_cancelled = false;
                    g_cancelElsewhere = command == "logout-cancelled";
                    SmsSaveYourself(g_client, SmSaveBoth, True, SmInteractStyleAny, False);
                } else if (command == "die" && g_client) {
                    SmsDie(g_client);
                    report("die");
                }
            }
        }
    }
    dropClient();
    IceFreeListenObjs(count, listeners);
    return 0;
}
