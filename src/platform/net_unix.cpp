// POSIX backend of the platform layer's sockets (Linux, macOS).
#include "platform/net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#ifdef __linux__
#include <linux/tcp.h> // the C library's tcp_info stops before the counts read here
#else
#include <netinet/tcp.h>
#endif
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/sockios.h>
#endif

// Every send and receive is non-blocking whatever the socket's mode, and a
// send to a vanished peer fails with EPIPE instead of raising SIGPIPE.
#ifdef MSG_NOSIGNAL
static const int SEND_FLAGS = MSG_NOSIGNAL | MSG_DONTWAIT;
#else
static const int SEND_FLAGS = MSG_DONTWAIT; // SO_NOSIGPIPE is set per socket instead
#endif

int net_startup(const char **failed_call)
{
    // MSG_NOSIGNAL covers the server's own sends; ignoring the signal as
    // well covers any other write to a closed connection.
    if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
        *failed_call = "signal";
        return errno;
    }
    return 0;
}

// Sets an integer socket option; gives 0 or the errno of the failure.
static int set_int_option(int sock, int level, int name, int value)
{
    return setsockopt(sock, level, name, &value, sizeof value) == 0 ? 0 : errno;
}

// Adds flag to the descriptor's status flags (F_GETFL/F_SETFL) or its
// descriptor flags (F_GETFD/F_SETFD); gives 0 or the errno of the failure.
static int add_fd_flag(int fd, int get, int set, int flag)
{
    int flags = fcntl(fd, get);
    if (flags < 0 || fcntl(fd, set, flags | flag) < 0)
        return errno;
    return 0;
}

// Readies a socket the launcher made or accepted: not inherited by child
// processes, non-blocking, and, where the system has the option rather
// than MSG_NOSIGNAL, no SIGPIPE on a send to a vanished peer. Gives 0 or
// the errno of the failure.
static int prepare_socket(int sock)
{
    int error = add_fd_flag(sock, F_GETFD, F_SETFD, FD_CLOEXEC);
    if (error == 0)
        error = add_fd_flag(sock, F_GETFL, F_SETFL, O_NONBLOCK);
#ifdef SO_NOSIGPIPE
    if (error == 0)
        error = set_int_option(sock, SOL_SOCKET, SO_NOSIGPIPE, 1);
#endif
    return error;
}

// Readies a new listening socket before its bind: rebinding past TIME_WAIT,
// the set-up of every socket, and (on Linux) TCP_NODELAY, which accepted
// sockets inherit from it. Gives 0 or the errno of the failure.
static int prepare_listener(int sock)
{
    int error = set_int_option(sock, SOL_SOCKET, SO_REUSEADDR, 1);
    if (error == 0)
        error = prepare_socket(sock);
#ifdef __linux__
    if (error == 0)
        error = set_int_option(sock, IPPROTO_TCP, TCP_NODELAY, 1);
#endif
    return error;
}

// Fills a loopback address record for port.
static void loopback_address(int port, struct sockaddr_in *address)
{
    std::memset(address, 0, sizeof *address);
    address->sin_family = AF_INET;
    address->sin_port = htons(static_cast<uint16_t>(port));
    address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
}

net_socket net_listen_loopback(int port, int backlog, int *bound_port, int *error)
{
    int sock = socket(AF_INET, SOCK_STREAM, 0);
    if (sock < 0) {
        *error = errno;
        return NET_INVALID_SOCKET;
    }
    struct sockaddr_in address;
    loopback_address(port, &address);
    socklen_t length = sizeof address;
    int failure = prepare_listener(sock);
    if (failure == 0 &&
        (bind(sock, reinterpret_cast<struct sockaddr *>(&address), sizeof address) != 0 ||
         listen(sock, backlog == NET_BACKLOG_LARGEST ? SOMAXCONN : backlog) != 0 ||
         getsockname(sock, reinterpret_cast<struct sockaddr *>(&address), &length) != 0))
        failure = errno;
    if (failure != 0) {
        close(sock);
        *error = failure;
        return NET_INVALID_SOCKET;
    }
    *bound_port = ntohs(address.sin_port);
    return sock;
}

const char *net_error_text(int error, char *buffer, std::size_t capacity)
{
    std::snprintf(buffer, capacity, "%s", std::strerror(error));
    return buffer;
}

// Readies an accepted socket. Linux hands it close-on-exec and non-blocking
// from accept4 and TCP_NODELAY from the listener; elsewhere each is set
// here. Its send buffer is bounded everywhere. Gives 0 or the errno of the
// failure.
static int prepare_connection(int sock)
{
    int error = 0;
#ifndef __linux__
    error = prepare_socket(sock);
    if (error == 0)
        error = set_int_option(sock, IPPROTO_TCP, TCP_NODELAY, 1);
#endif
#ifdef PELLAX_TEST_SEND_BUFFER
    // Test builds: a smaller buffer still, so that tests see partial and
    // stalled sends with small answers.
    const int send_buffer = PELLAX_TEST_SEND_BUFFER;
#else
    const int send_buffer = NET_SEND_BUFFER_BYTES;
#endif
    if (error == 0)
        error = set_int_option(sock, SOL_SOCKET, SO_SNDBUF, send_buffer);
    return error;
}

net_socket net_accept(net_socket listener, int *error)
{
    int sock;
    do {
#ifdef __linux__
        sock = accept4(static_cast<int>(listener), nullptr, nullptr,
                       SOCK_NONBLOCK | SOCK_CLOEXEC);
#else
        sock = accept(static_cast<int>(listener), nullptr, nullptr);
#endif
    } while (sock < 0 && errno == EINTR);
    if (sock < 0) {
        *error = (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : errno;
        return NET_INVALID_SOCKET;
    }
    int failure = prepare_connection(sock);
    if (failure != 0) {
        close(sock);
        *error = failure;
        return NET_INVALID_SOCKET;
    }
    return sock;
}

bool net_is_out_of_descriptors(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

int net_wait(net_wait_entry *entries, int count, int timeout_ms, int *error)
{
    struct pollfd fds[NET_WAIT_CAPACITY];
    int polled = count < NET_WAIT_CAPACITY ? count : NET_WAIT_CAPACITY;
    for (int i = 0; i < polled; i++) {
        fds[i].fd = static_cast<int>(entries[i].sock);
        fds[i].events = static_cast<short>(((entries[i].want & NET_READ) ? POLLIN : 0) |
                                           ((entries[i].want & NET_WRITE) ? POLLOUT : 0));
        fds[i].revents = 0;
    }
    int ready = poll(fds, static_cast<nfds_t>(polled), timeout_ms);
    if (ready < 0)
        *error = errno;
    for (int i = 0; i < count; i++) {
        short got = (ready > 0 && i < polled) ? fds[i].revents : 0;
        entries[i].ready = ((got & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) ? NET_READ : 0) |
                           ((got & (POLLOUT | POLLERR | POLLHUP | POLLNVAL)) ? NET_WRITE : 0);
    }
    return ready;
}

// Turns what a receive or send without waiting gave into this layer's
// result: the count, NET_WOULD_BLOCK, or -1 with the reason in *error.
// A count of 0 fails with zero_error where the call should have moved
// something (0: a count of 0 is a result like any other).
static long transfer_result(ssize_t done, int zero_error, int *error)
{
    if (done > 0 || (done == 0 && zero_error == 0))
        return static_cast<long>(done);
    if (done < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return NET_WOULD_BLOCK;
    *error = done < 0 ? errno : zero_error;
    return -1;
}

long net_receive(net_socket sock, char *buffer, std::size_t capacity, int *error)
{
    ssize_t got;
    do
        got = recv(static_cast<int>(sock), buffer, capacity, MSG_DONTWAIT);
    while (got < 0 && errno == EINTR);
    return transfer_result(got, 0, error);
}

long net_send_parts(net_socket sock, const void *header, std::size_t header_len,
                    const void *body, std::size_t body_len, std::size_t offset, int *error)
{
    // A plain copying gather write: the kernel takes what fits into the
    // socket's buffer and nothing is left anywhere else between calls.
    struct iovec parts[2];
    int count = 0;
    if (offset < header_len) {
        parts[count].iov_base = const_cast<char *>(static_cast<const char *>(header) + offset);
        parts[count++].iov_len = header_len - offset;
        offset = 0;
    } else {
        offset -= header_len;
    }
    parts[count].iov_base = const_cast<char *>(static_cast<const char *>(body) + offset);
    parts[count++].iov_len = body_len - offset;
    struct msghdr message;
    std::memset(&message, 0, sizeof message);
    message.msg_iov = parts;
    message.msg_iovlen = count;
    ssize_t sent;
    do
        sent = sendmsg(static_cast<int>(sock), &message, SEND_FLAGS);
    while (sent < 0 && errno == EINTR);
    return transfer_result(sent, EPIPE, error);
}

int net_unsent_bytes(net_socket sock, long *unsent)
{
#if defined(__linux__)
    // Bytes written but not yet acknowledged by the peer.
    int queued = 0;
    if (ioctl(static_cast<int>(sock), SIOCOUTQ, &queued) != 0)
        return errno;
    *unsent = queued;
    return 0;
#elif defined(SO_NWRITE)
    // Bytes not yet sent (those in flight are not counted).
    int queued = 0;
    socklen_t length = sizeof queued;
    if (getsockopt(static_cast<int>(sock), SOL_SOCKET, SO_NWRITE, &queued, &length) != 0)
        return errno;
    *unsent = queued;
    return 0;
#else
    (void)sock;
    (void)unsent;
    return ENOTSUP;
#endif
}

int net_shutdown_send(net_socket sock)
{
    return shutdown(static_cast<int>(sock), SHUT_WR) == 0 ? 0 : errno;
}

// --- How far the peer has taken what was sent ---------------------------

#if defined(__linux__)
// The states of tcpi_state that follow an acknowledged end of the stream,
// by the kernel's numbering (its uapi header does not name them).
static const unsigned char TCP_STATE_FIN_WAIT2 = 5;
static const unsigned char TCP_STATE_TIME_WAIT = 6;
static const unsigned char TCP_STATE_CLOSE = 7;
#endif

int net_read_delivery(net_socket sock, net_delivery *delivery)
{
#if defined(__linux__)
    struct tcp_info info;
    socklen_t length = sizeof info;
    if (getsockopt(static_cast<int>(sock), IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
        return errno;
    // Systems before Linux 4.1 hand back a shorter record, without the count.
    if (length < offsetof(struct tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked)
        return ENOTSUP;
    delivery->taken = info.tcpi_bytes_acked;
    delivery->all_acknowledged = info.tcpi_state == TCP_STATE_FIN_WAIT2 ||
                                 info.tcpi_state == TCP_STATE_TIME_WAIT ||
                                 info.tcpi_state == TCP_STATE_CLOSE;
    return 0;
#else
    (void)sock;
    (void)delivery;
    return ENOTSUP;
#endif
}

void net_close(net_socket sock)
{
    close(static_cast<int>(sock));
}

int net_close_reset(net_socket sock)
{
    struct linger at_once = {1, 0};
    int status = setsockopt(static_cast<int>(sock), SOL_SOCKET, SO_LINGER, &at_once,
                            sizeof at_once) == 0 ? 0 : errno;
    close(static_cast<int>(sock));
    return status;
}

net_socket net_connect_loopback(int port, int *error)
{
    int sock = socket(AF_INET, SOCK_STREAM, 0);
    if (sock < 0) {
        *error = errno;
        return NET_INVALID_SOCKET;
    }
    struct sockaddr_in address;
    loopback_address(port, &address);
    int failure = prepare_socket(sock);
    if (failure == 0 &&
        connect(sock, reinterpret_cast<struct sockaddr *>(&address), sizeof address) != 0 &&
        errno != EINPROGRESS)
        failure = errno;
    if (failure != 0) {
        close(sock);
        *error = failure;
        return NET_INVALID_SOCKET;
    }
    return sock;
}

// --- A stop asked for by a signal ---------------------------------------
//
// The one state outside a caller's record: a signal handler is called with
// no context but the signal. The handler only keeps the first signal
// (sig_atomic_t) and writes a byte into a non-blocking pipe whose read end
// the loop waits on, so that a signal between two waits is never missed.
static volatile std::sig_atomic_t stop_requested = 0;
static int stop_pipe[2] = {-1, -1};

// Keeps the first stop signal and wakes the loop's wait.
static void note_stop_signal(int signal_number)
{
    int saved = errno;
    if (stop_requested == 0)
        stop_requested = signal_number;
    ssize_t written = write(stop_pipe[1], "s", 1); // a full pipe wakes the wait already
    (void)written;
    errno = saved;
}

// Catches one stop signal, unless it was ignored at the start (a launcher
// started with it ignored keeps ignoring it, as before).
static void catch_stop_signal(int signal_number)
{
    struct sigaction now;
    if (sigaction(signal_number, nullptr, &now) != 0 || now.sa_handler == SIG_IGN)
        return;
    struct sigaction caught;
    std::memset(&caught, 0, sizeof caught);
    caught.sa_handler = note_stop_signal;
    caught.sa_flags = SA_RESTART;
    sigemptyset(&caught.sa_mask);
    (void)sigaction(signal_number, &caught, nullptr); // refused: its action stays
}

net_socket net_stop_watch(void)
{
    if (stop_pipe[0] < 0) {
        int ends[2];
        if (pipe(ends) != 0)
            return NET_INVALID_SOCKET;
        for (int end : ends)
            if (add_fd_flag(end, F_GETFD, F_SETFD, FD_CLOEXEC) != 0 ||
                add_fd_flag(end, F_GETFL, F_SETFL, O_NONBLOCK) != 0) {
                close(ends[0]);
                close(ends[1]);
                return NET_INVALID_SOCKET;
            }
        stop_pipe[0] = ends[0];
        stop_pipe[1] = ends[1];
    }
    catch_stop_signal(SIGINT);
    catch_stop_signal(SIGTERM);
    catch_stop_signal(SIGHUP);
    return stop_pipe[0];
}

int net_stop_signal(void)
{
    return stop_requested;
}

void net_stop_end(int signal_number)
{
    std::signal(signal_number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    std::raise(signal_number);
    _exit(1); // not reached: the default action of a stop signal ends the process
}
