// Windows backend of the platform layer's sockets (Winsock 2).
//
// Documented Windows behaviour this file relies on, to check on a real
// Windows machine (Wine follows some of it only):
// - An accepted socket has the same properties as the listening socket,
//   non-blocking mode included ("accept function", Winsock reference). Each
//   accepted socket is still made non-blocking explicitly.
// - WSAPoll refuses an empty set (WSAEINVAL), and takes no more entries than
//   its caller passes; it reports POLLHUP or POLLERR for a reset or closed
//   connection, with no way to ask for them ("WSAPoll function"). net_wait
//   pauses with Sleep for an empty set and reads both as ready for reading.
//   POLLHUP also follows a peer's half-close (its FIN), on every call for
//   as long as the socket is open, whether it can take bytes or not: it is
//   handed on as NET_PEER_ENDED, and writing is ready only by POLLWRNORM
//   or an error.
// - SO_EXCLUSIVEADDRUSE keeps any other socket from binding the port, but
//   "cannot necessarily be reused immediately after socket closure": a new
//   listener can bind only once the earlier connections are inactive
//   ("Using SO_REUSEADDR and SO_EXCLUSIVEADDRUSE"). SO_LINGER with a zero
//   timeout makes closesocket reset the connection at once ("Graceful
//   Shutdown, Linger Options, and Socket Closure"), which is what the
//   console control handler below does.
// - A console control handler runs on a thread of its own; returning FALSE
//   hands the event to the next handler, the system's one, which calls
//   ExitProcess; for CTRL_CLOSE_EVENT the process ends when the handler
//   returns ("HandlerRoutine callback function", "SetConsoleCtrlHandler").
// - A process started with Ctrl-C ignored (by "start /b", or a parent
//   using CREATE_NEW_PROCESS_GROUP) hands the ignore on to its children;
//   SetConsoleCtrlHandler(NULL, FALSE) restores normal processing
//   ("SetConsoleCtrlHandler", "CreateProcessW function").
// - WSA_FLAG_NO_HANDLE_INHERIT makes a socket not inheritable, reliably also
//   with layered service providers, where SetHandleInformation on a socket
//   may not work (Windows 7 SP1 and later; "WSASocketW function"). accept
//   has no such flag, so accepted sockets get SetHandleInformation; the
//   browser launch inherits no handle at all (process_windows.cpp), so the
//   flags matter only as a second guard.
// - FormatMessageW texts end in ".\r\n" ("FormatMessage function").
// - SIO_TCP_INFO (Windows 10 1703 and later) gives a connection's
//   BytesInFlight, sent and not yet acknowledged (bytes still in the send
//   buffer are not counted), the peer's window, SndWnd, the bytes sent,
//   BytesOut, of which BytesRetrans were sent again, and its State
//   ("SIO_TCP_INFO control code", "TCP_INFO_v0 structure", "TCPSTATE
//   enumeration").
#include "platform/net.h"
#include "platform/windows_api.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

// --- Open sockets, reset when the console stops the process -----------------

// Most sockets tracked at once: the serving loop's table and the listener
// fit with room to spare. A socket beyond it is served all the same, only
// not reset at a stop.
static const int TRACKED_SOCKETS_MAX = 1024;

// What the console control handler must reach. The system calls the
// handler on a thread of its own and hands it no context, so this one
// record lives at file scope: the process's only mutable data outside a
// caller's own.
struct sockets_reset_at_stop {
    // Guards the rest between the serving thread and the handler's thread.
    SRWLOCK lock;
    // Every open socket of the process, INVALID_SOCKET where a slot is free.
    SOCKET open[TRACKED_SOCKETS_MAX];
    // Set by the handler: every socket is closed, and none is opened or
    // closed again by the serving thread.
    bool stop_requested;
    // True once the table is ready and the handler installed.
    bool handler_installed;
};
static sockets_reset_at_stop stop_reset = {SRWLOCK_INIT, {}, false, false};

// Adds sock to the table. Gives false once the process is stopping (the
// socket is then to be closed by the caller).
static bool track_socket(SOCKET sock)
{
    AcquireSRWLockExclusive(&stop_reset.lock);
    bool open = !stop_reset.stop_requested;
    for (int i = 0; open && i < TRACKED_SOCKETS_MAX; i++) {
        if (stop_reset.open[i] == INVALID_SOCKET) {
            stop_reset.open[i] = sock;
            break;
        }
    }
    ReleaseSRWLockExclusive(&stop_reset.lock);
    return open;
}

// Ends every tracked socket with a reset, and any later one at once: a
// connection reset leaves nothing that would keep the port from the next
// start (see SO_EXCLUSIVEADDRUSE above).
static void reset_tracked_sockets(void)
{
    AcquireSRWLockExclusive(&stop_reset.lock);
    stop_reset.stop_requested = true;
    struct linger abort = {1, 0};
    for (int i = 0; i < TRACKED_SOCKETS_MAX; i++) {
        SOCKET sock = stop_reset.open[i];
        if (sock == INVALID_SOCKET)
            continue;
        setsockopt(sock, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&abort),
                   sizeof abort);
        closesocket(sock);
        stop_reset.open[i] = INVALID_SOCKET;
    }
    ReleaseSRWLockExclusive(&stop_reset.lock);
}

// Ctrl-C, Ctrl-Break, a closed console (and a logoff or shutdown): the open
// connections are reset, then the system's own handler ends the process.
static BOOL WINAPI reset_connections_on_stop(DWORD event)
{
    (void)event;
    reset_tracked_sockets();
    return FALSE;
}

int net_startup(const char **failed_call)
{
    // Winsock raises no signal on a send to a vanished peer.
    WSADATA details;
    int error = WSAStartup(MAKEWORD(2, 2), &details);
    if (error != 0) {
        *failed_call = "WSAStartup";
        return error;
    }
    if (stop_reset.handler_installed)
        return 0;
    for (int i = 0; i < TRACKED_SOCKETS_MAX; i++)
        stop_reset.open[i] = INVALID_SOCKET;
    // A parent may have started the process with Ctrl-C ignored, which is
    // inherited: Ctrl-C is turned back on first (see above). Where that
    // fails, Ctrl-C stays as the parent left it; serving still works, and
    // closing the console or Ctrl-Break still stop the launcher.
    (void)SetConsoleCtrlHandler(nullptr, FALSE);
    if (!SetConsoleCtrlHandler(reset_connections_on_stop, TRUE)) {
        error = static_cast<int>(GetLastError());
        WSACleanup();
        *failed_call = "SetConsoleCtrlHandler";
        return error;
    }
    stop_reset.handler_installed = true;
    return 0;
}

// Sets a socket option; gives 0 or the Winsock error of the failure.
static int set_option(SOCKET sock, int level, int name, const void *value, int length)
{
    if (setsockopt(sock, level, name, static_cast<const char *>(value), length) != 0)
        return WSAGetLastError();
    return 0;
}

// Makes a socket non-blocking. Gives 0 or the Winsock error of the failure.
static int make_nonblocking(SOCKET sock)
{
    u_long on = 1;
    return ioctlsocket(sock, FIONBIO, &on) != 0 ? WSAGetLastError() : 0;
}

// Fills a loopback address record for port.
static void loopback_address(int port, struct sockaddr_in *address)
{
    std::memset(address, 0, sizeof *address);
    address->sin_family = AF_INET;
    address->sin_port = htons(static_cast<u_short>(port));
    address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
}

// A non-blocking TCP socket that no child process inherits, made so from
// the start (see above); overlapped as socket() makes it. Gives it with
// *failure 0 or the reason a step of its set-up failed (finish_socket
// closes it then), or INVALID_SOCKET with the reason in *error when the
// system refuses one.
static SOCKET private_socket(int *failure, int *error)
{
    SOCKET sock = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                             WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (sock == INVALID_SOCKET)
        *error = WSAGetLastError();
    else
        *failure = make_nonblocking(sock);
    return sock;
}

// Ends a socket's set-up: tracked for the Ctrl-C reset when its steps went
// well (failure 0), closed with the reason in *error when one failed.
static net_socket finish_socket(SOCKET sock, int failure, int *error)
{
    if (failure == 0 && !track_socket(sock))
        failure = WSAEINTR; // Ctrl-C came first
    if (failure != 0) {
        closesocket(sock);
        *error = failure;
        return NET_INVALID_SOCKET;
    }
    return static_cast<net_socket>(sock);
}

net_socket net_listen_loopback(int port, int backlog, int *bound_port, int *error)
{
    int failure = 0;
    SOCKET sock = private_socket(&failure, error);
    if (sock == INVALID_SOCKET)
        return NET_INVALID_SOCKET;
    // SO_REUSEADDR would let another program bind the same port and take
    // the traffic; exclusive use keeps the port ours.
    BOOL on = TRUE;
    if (failure == 0)
        failure = set_option(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, &on, sizeof on);

    struct sockaddr_in address;
    loopback_address(port, &address);
    int length = sizeof address;
    if (failure == 0 &&
        (bind(sock, reinterpret_cast<struct sockaddr *>(&address), sizeof address) != 0 ||
         listen(sock, backlog == NET_BACKLOG_LARGEST ? SOMAXCONN : backlog) != 0 ||
         getsockname(sock, reinterpret_cast<struct sockaddr *>(&address), &length) != 0))
        failure = WSAGetLastError();
    if (failure == 0)
        *bound_port = ntohs(address.sin_port);
    return finish_socket(sock, failure, error);
}

// Texts for the errors that WSAStartup, socket, bind, listen and
// getsockname give, for systems whose message table lacks the Winsock
// entries (some compatibility layers have none for most of them).
static const char *winsock_error_text(int code)
{
    switch (code) {
    case WSAEADDRINUSE: return "Address already in use";
    case WSAEADDRNOTAVAIL: return "Cannot assign requested address";
    case WSAEACCES: return "Permission denied";
    case WSAEAFNOSUPPORT: return "Address family not supported";
    case WSAEINVAL: return "Invalid argument";
    case WSAEMFILE: return "Too many open sockets";
    case WSAENOBUFS: return "No buffer space available";
    case WSAENETDOWN: return "Network is down";
    case WSAENOTSOCK: return "Not a socket";
    case WSANOTINITIALISED: return "Windows Sockets not started";
    case WSASYSNOTREADY: return "The network subsystem is not ready";
    case WSAVERNOTSUPPORTED: return "Windows Sockets version 2.2 is not supported";
    case WSAEPROCLIM: return "Too many processes use Windows Sockets";
    case WSAEINPROGRESS: return "A blocking Windows Sockets call is in progress";
    default: return nullptr;
    }
}

// Gives the length of text without the line breaks, spaces and full stop
// that end a message table entry.
static std::size_t trimmed_message_length(const wchar_t *text, std::size_t length)
{
    while (length > 0 && (text[length - 1] == L'\n' || text[length - 1] == L'\r' ||
                          text[length - 1] == L' ' || text[length - 1] == L'.'))
        length--;
    return length;
}

// Converts length wide characters to UTF-8 into buffer (terminated, cut to
// fit at a character's end). Gives the bytes written, 0 when none fit.
static std::size_t utf8_text(const wchar_t *text, std::size_t length, char *buffer,
                             std::size_t capacity)
{
    while (length > 0 && capacity > 1) {
        int written = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), buffer,
                                          static_cast<int>(capacity - 1), nullptr, nullptr);
        if (written > 0) {
            buffer[written] = '\0';
            return static_cast<std::size_t>(written);
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            return 0;
        length--;
        if (length > 0 && text[length] >= 0xDC00 && text[length] <= 0xDFFF)
            length--; // not half a surrogate pair
    }
    return 0;
}

// The system's text (in UTF-8, whatever the process's code page) comes
// first, then the table above, then the bare number.
const char *net_error_text(int error, char *buffer, std::size_t capacity)
{
    wchar_t text[512];
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, static_cast<DWORD>(error), 0, text,
                                  sizeof text / sizeof text[0], nullptr);
    std::size_t kept = trimmed_message_length(text, length);
    if (kept > 0 && utf8_text(text, kept, buffer, capacity) > 0)
        return buffer;
    if (const char *known = winsock_error_text(error))
        std::snprintf(buffer, capacity, "%s", known);
    else
        std::snprintf(buffer, capacity, "Winsock error %d", error);
    return buffer;
}

// Readies an accepted socket: non-blocking, sending without delay, not
// inheritable, its send buffer bounded. Gives 0 or the error of the
// failure; the caller tracks it.
static int prepare_connection(SOCKET sock)
{
    // accept takes no WSA_FLAG_NO_HANDLE_INHERIT; a layered provider may
    // refuse this (see above), which must not cost the connection: the
    // browser launch inherits no handle anyway.
    SetHandleInformation(reinterpret_cast<HANDLE>(sock), HANDLE_FLAG_INHERIT, 0);
    int error = make_nonblocking(sock);
    BOOL on = TRUE;
    if (error == 0)
        error = set_option(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
#ifdef PELLAX_TEST_SEND_BUFFER
    // Test builds: a smaller buffer still, so that tests see partial and
    // stalled sends with small answers.
    int size = PELLAX_TEST_SEND_BUFFER;
#else
    int size = NET_SEND_BUFFER_BYTES;
#endif
    if (error == 0)
        error = set_option(sock, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    return error;
}

net_socket net_accept(net_socket listener, int *error)
{
    SOCKET sock = accept(static_cast<SOCKET>(listener), nullptr, nullptr);
    if (sock == INVALID_SOCKET) {
        int code = WSAGetLastError();
        *error = code == WSAEWOULDBLOCK ? 0 : code;
        return NET_INVALID_SOCKET;
    }
    return finish_socket(sock, prepare_connection(sock), error);
}

bool net_is_out_of_descriptors(int error)
{
    return error == WSAEMFILE || error == WSAENOBUFS;
}

int net_wait(net_wait_entry *entries, int count, int timeout_ms, int *error)
{
    WSAPOLLFD fds[NET_WAIT_CAPACITY];
    int polled = count < NET_WAIT_CAPACITY ? count : NET_WAIT_CAPACITY;
    for (int i = 0; i < polled; i++) {
        fds[i].fd = static_cast<SOCKET>(entries[i].sock);
        fds[i].events = static_cast<SHORT>(((entries[i].want & NET_READ) ? POLLRDNORM : 0) |
                                           ((entries[i].want & NET_WRITE) ? POLLWRNORM : 0));
        fds[i].revents = 0;
    }
    int ready = 0;
    if (polled == 0) {
        // WSAPoll refuses an empty set; nothing to watch is a plain pause.
        Sleep(timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms));
    } else {
        ready = WSAPoll(fds, static_cast<ULONG>(polled), timeout_ms);
        if (ready == SOCKET_ERROR) {
            *error = WSAGetLastError();
            ready = -1;
        }
    }
    for (int i = 0; i < count; i++) {
        SHORT got = (ready > 0 && i < polled) ? fds[i].revents : 0;
        // POLLHUP comes on every call once the peer's FIN has arrived
        // (see above): it does not make the socket writable.
        entries[i].ready = ((got & (POLLRDNORM | POLLERR | POLLHUP | POLLNVAL)) ? NET_READ : 0) |
                           ((got & (POLLWRNORM | POLLERR | POLLNVAL)) ? NET_WRITE : 0) |
                           ((got & POLLHUP) ? NET_PEER_ENDED : 0);
    }
    return ready;
}

long net_receive(net_socket sock, char *buffer, std::size_t capacity, int *error)
{
    int got = recv(static_cast<SOCKET>(sock), buffer, static_cast<int>(capacity), 0);
    if (got != SOCKET_ERROR)
        return got;
    int code = WSAGetLastError();
    if (code == WSAEWOULDBLOCK)
        return NET_WOULD_BLOCK;
    *error = code;
    return -1;
}

long net_send_parts(net_socket sock, const void *header, std::size_t header_len,
                    const void *body, std::size_t body_len, std::size_t offset, int *error)
{
    WSABUF parts[2];
    DWORD count = 0;
    if (offset < header_len) {
        parts[count].buf = const_cast<CHAR *>(static_cast<const CHAR *>(header) + offset);
        parts[count++].len = static_cast<ULONG>(header_len - offset);
        offset = 0;
    } else {
        offset -= header_len;
    }
    parts[count].buf = const_cast<CHAR *>(static_cast<const CHAR *>(body) + offset);
    parts[count++].len = static_cast<ULONG>(body_len - offset);
    DWORD sent = 0;
    if (WSASend(static_cast<SOCKET>(sock), parts, count, &sent, 0, nullptr, nullptr) != 0) {
        int code = WSAGetLastError();
        if (code == WSAEWOULDBLOCK)
            return NET_WOULD_BLOCK;
        *error = code;
        return -1;
    }
    if (sent == 0) {
        *error = WSAECONNRESET;
        return -1;
    }
    return static_cast<long>(sent);
}

// SIO_TCP_INFO and its record, version 0 (Windows 10 1703 and later),
// written out here: the headers give them only to programs for that
// version, and the launcher runs on older ones too.
static const DWORD TCP_INFO_REQUEST = _WSAIORW(IOC_VENDOR, 39);
struct tcp_info_v0 {
    int State; // TCPSTATE
    ULONG Mss;
    ULONG64 ConnectionTimeMs;
    BOOLEAN TimestampsEnabled;
    ULONG RttUs;
    ULONG MinRttUs;
    ULONG BytesInFlight;
    ULONG Cwnd;
    ULONG SndWnd;
    ULONG RcvWnd;
    ULONG RcvBuf;
    ULONG64 BytesOut;
    ULONG64 BytesIn;
    ULONG BytesReordered;
    ULONG BytesRetrans;
    ULONG FastRetrans;
    ULONG DupAcksIn;
    ULONG TimeoutEpisodes;
    UCHAR SynRetrans;
};

// Reads the connection's record by SIO_TCP_INFO, at least needed bytes of
// it; gives 0 or the error code (WSAEOPNOTSUPP for a shorter record).
static int read_tcp_info(net_socket sock, tcp_info_v0 *info, std::size_t needed)
{
    DWORD version = 0;
    DWORD returned = 0;
    if (WSAIoctl(static_cast<SOCKET>(sock), TCP_INFO_REQUEST, &version, sizeof version, info,
                 sizeof *info, &returned, nullptr, nullptr) != 0)
        return WSAGetLastError();
    return returned < needed ? WSAEOPNOTSUPP : 0;
}

// The bytes in flight, from SIO_TCP_INFO (see above); where the peer's
// window is closed, bytes may wait unsent behind them, so the count is
// never 0 then. Systems without the request (and Wine) fail the call,
// and the caller falls back on its grace.
int net_unsent_bytes(net_socket sock, long *unsent)
{
    tcp_info_v0 info;
    int error = read_tcp_info(sock, &info, offsetof(tcp_info_v0, RcvWnd));
    if (error != 0)
        return error;
    bool window_shut = info.BytesInFlight == 0 && info.SndWnd == 0;
    *unsent = window_shut ? 1 : static_cast<long>(info.BytesInFlight);
    return 0;
}

int net_shutdown_send(net_socket sock)
{
    return shutdown(static_cast<SOCKET>(sock), SD_SEND) == 0 ? 0 : WSAGetLastError();
}

// --- How far the peer has taken what was sent ---------------------------

// The values of TCPSTATE (which the headers gate as they gate the record)
// that come once the peer has acknowledged the launcher's end of the
// stream; CLOSING and LAST_ACK, whose end still waits for it, do not.
static const int TCP_STATE_CLOSED = 0;
static const int TCP_STATE_FIN_WAIT_2 = 6;
static const int TCP_STATE_TIME_WAIT = 10;

// BytesInFlight leaves out what still waits in the send buffer, so it is
// no measure of a reader's progress; BytesOut less BytesRetrans, the bytes
// sent once, grows as the peer's window opens, that is as it reads.
int net_read_delivery(net_socket sock, net_delivery *delivery)
{
    tcp_info_v0 info;
    int error = read_tcp_info(sock, &info, offsetof(tcp_info_v0, FastRetrans));
    if (error != 0)
        return error;
    delivery->taken = info.BytesOut - info.BytesRetrans;
    delivery->all_acknowledged = info.State == TCP_STATE_FIN_WAIT_2 ||
                                 info.State == TCP_STATE_TIME_WAIT ||
                                 info.State == TCP_STATE_CLOSED;
    return 0;
}

// Leaves the table in step, so that the console control handler never
// closes a socket twice (or another one that took its handle); once it has
// run, every socket is closed already.
int net_close_reset(net_socket sock)
{
    struct linger abort = {1, 0};
    int status = setsockopt(static_cast<SOCKET>(sock), SOL_SOCKET, SO_LINGER,
                            reinterpret_cast<const char *>(&abort), sizeof abort) == 0
                     ? 0
                     : WSAGetLastError();
    net_close(sock);
    return status;
}

void net_close(net_socket sock)
{
    AcquireSRWLockExclusive(&stop_reset.lock);
    if (!stop_reset.stop_requested) {
        for (int i = 0; i < TRACKED_SOCKETS_MAX; i++) {
            if (stop_reset.open[i] == static_cast<SOCKET>(sock)) {
                stop_reset.open[i] = INVALID_SOCKET;
                break;
            }
        }
        closesocket(static_cast<SOCKET>(sock));
    }
    ReleaseSRWLockExclusive(&stop_reset.lock);
}

net_socket net_connect_loopback(int port, int *error)
{
    int failure = 0;
    SOCKET sock = private_socket(&failure, error);
    if (sock == INVALID_SOCKET)
        return NET_INVALID_SOCKET;
    struct sockaddr_in address;
    loopback_address(port, &address);
    if (failure == 0 &&
        connect(sock, reinterpret_cast<struct sockaddr *>(&address), sizeof address) != 0) {
        int code = WSAGetLastError();
        if (code != WSAEWOULDBLOCK) // a connection under way
            failure = code;
    }
    return finish_socket(sock, failure, error);
}

// --- A stop asked for by a signal ---------------------------------------
//
// Windows stops a console process by its console handler (see net_startup),
// which resets the open connections itself: the loop has nothing to wait on.

net_socket net_stop_watch(void)
{
    return NET_INVALID_SOCKET;
}

int net_stop_signal(void)
{
    return 0;
}

void net_stop_end(int signal)
{
    (void)signal;
    ExitProcess(1);
}
