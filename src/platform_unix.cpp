// POSIX backend of the platform layer (Linux, macOS).
#include "platform.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef __APPLE__
static const char BROWSER_OPENER[] = "open";
#else
static const char BROWSER_OPENER[] = "xdg-open";
#endif

#ifdef MSG_NOSIGNAL
static const int SEND_FLAGS = MSG_NOSIGNAL;
#else
static const int SEND_FLAGS = 0; // SO_NOSIGPIPE is set per socket instead
#endif

int net_startup(void)
{
    // A send to a peer that has gone away fails with an error instead of
    // ending the process. MSG_NOSIGNAL does this for plain sends, but not
    // for splice (see net_send_pair).
    std::signal(SIGPIPE, SIG_IGN);
    return 0;
}

net_socket net_listen_loopback(int port, int backlog, int *bound_port)
{
    int sock = socket(AF_INET, SOCK_STREAM, 0);
    if (sock < 0)
        return NET_INVALID_SOCKET;
    // Lets a restarted launcher rebind while old connections linger in
    // TIME_WAIT; a port with a live listener still refuses the bind.
    int on = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    fcntl(sock, F_SETFD, FD_CLOEXEC);
#ifdef __linux__
    // Linux hands this down to every accepted socket (see net_accept).
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
#endif

    struct sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(sock, reinterpret_cast<struct sockaddr *>(&address), sizeof address) != 0 ||
        listen(sock, backlog) != 0 ||
        getsockname(sock, reinterpret_cast<struct sockaddr *>(&address), &length) != 0) {
        int saved = errno;
        close(sock);
        errno = saved;
        return NET_INVALID_SOCKET;
    }
    *bound_port = ntohs(address.sin_port);
    return sock;
}

void net_report_error(const char *prefix)
{
    std::perror(prefix);
}

static void set_send_timeout(int sock, int timeout_ms)
{
    struct timeval limit;
    limit.tv_sec = timeout_ms / 1000;
    limit.tv_usec = static_cast<suseconds_t>(timeout_ms % 1000) * 1000;
    setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

net_socket net_accept(net_socket listener, int send_timeout_ms)
{
#ifdef __linux__
    // Close-on-exec from the start, and TCP_NODELAY inherited from the
    // listener: two system calls fewer per connection, which the server's
    // one thread feels when many small answers queue up.
    int sock = accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
    if (sock < 0)
        return NET_INVALID_SOCKET;
#else
    int sock = accept(static_cast<int>(listener), nullptr, nullptr);
    if (sock < 0)
        return NET_INVALID_SOCKET;
    fcntl(sock, F_SETFD, FD_CLOEXEC);
    int on = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
#ifdef SO_NOSIGPIPE
    setsockopt(sock, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
#endif
    set_send_timeout(sock, send_timeout_ms);
    return sock;
}

int net_wait_readable(net_wait_entry *entries, int count, int timeout_ms)
{
    // More than the server ever waits on; any beyond are reported unready.
    const int capacity = 128;
    struct pollfd fds[capacity];
    int polled = count < capacity ? count : capacity;
    for (int i = 0; i < polled; i++) {
        fds[i].fd = static_cast<int>(entries[i].sock);
        fds[i].events = POLLIN;
        fds[i].revents = 0;
    }
    int ready;
    do
        ready = poll(fds, static_cast<nfds_t>(polled), timeout_ms);
    while (ready < 0 && errno == EINTR);
    for (int i = 0; i < count; i++)
        entries[i].readable = ready > 0 && i < polled && fds[i].revents != 0;
    return ready;
}

long net_receive(net_socket sock, char *buffer, std::size_t capacity)
{
    ssize_t got;
    do
        got = recv(static_cast<int>(sock), buffer, capacity, 0);
    while (got < 0 && errno == EINTR);
    return got < 0 ? -1 : static_cast<long>(got);
}

#ifdef __linux__
// Parts at least this long are lent to the kernel rather than copied.
static const std::size_t LEND_THRESHOLD = 65536;

// Lending: vmsplice puts references to the part's pages into a pipe and
// splice hands them on to the socket, so the kernel sends straight from the
// constant arrays, as sendfile sends from a file. This spares the copy of a
// large asset into the socket, which is most of the server's work per answer
// when clients fetch the capture back to back. The pipe is made on first
// use and made anew after any failure, so that nothing left in it can reach
// another connection.
static int lend_pipe[2] = {-1, -1};
static std::size_t lend_capacity = 0;

static void close_lend_pipe(void)
{
    close(lend_pipe[0]);
    close(lend_pipe[1]);
    lend_pipe[0] = lend_pipe[1] = -1;
}

static bool open_lend_pipe(void)
{
    if (lend_pipe[0] >= 0)
        return true;
    if (pipe2(lend_pipe, O_CLOEXEC) != 0) {
        lend_pipe[0] = lend_pipe[1] = -1;
        return false;
    }
    // As large as the system allows ordinary processes (1 MB by default), so
    // that one round carries a whole large asset or most of it.
    int size = fcntl(lend_pipe[1], F_SETPIPE_SZ, 1 << 20);
    if (size < 0)
        size = fcntl(lend_pipe[1], F_GETPIPE_SZ);
    lend_capacity = size > 0 ? static_cast<std::size_t>(size) : 65536;
    return true;
}

// Lends up to one pipe's worth of bytes to the socket. Gives the number
// taken, -1 on failure, or 0 when nothing could be lent (then the bytes
// are copied instead).
static long lend_bytes(int fd, const void *bytes, std::size_t length)
{
    struct iovec part;
    part.iov_base = const_cast<void *>(bytes);
    part.iov_len = length < lend_capacity ? length : lend_capacity;
    // The pipe is empty here, so this takes at least a page and never
    // needs to wait.
    ssize_t lent;
    do
        lent = vmsplice(lend_pipe[1], &part, 1, SPLICE_F_NONBLOCK);
    while (lent < 0 && errno == EINTR);
    if (lent <= 0) {
        close_lend_pipe();
        return 0;
    }
    ssize_t moved = 0;
    while (moved < lent) {
        ssize_t n = splice(lend_pipe[0], nullptr, fd, nullptr,
                           static_cast<std::size_t>(lent - moved), SPLICE_F_MOVE);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        moved += n;
    }
    if (moved < lent)
        close_lend_pipe();
    return moved > 0 ? static_cast<long>(moved) : -1;
}
#endif

long net_send_pair(net_socket sock, const void *first, std::size_t first_len,
                   const void *second, std::size_t second_len)
{
#ifdef __linux__
    // A large second part: the first goes ahead, held back (MSG_MORE) until
    // the second follows, so both still leave together. A large lone part
    // is lent.
    if ((second_len >= LEND_THRESHOLD || (second_len == 0 && first_len >= LEND_THRESHOLD)) &&
        open_lend_pipe()) {
        if (second_len > 0) {
            ssize_t sent;
            do
                sent = send(static_cast<int>(sock), first, first_len, MSG_MORE | SEND_FLAGS);
            while (sent < 0 && errno == EINTR);
            return sent <= 0 ? -1 : static_cast<long>(sent);
        }
        long lent = lend_bytes(static_cast<int>(sock), first, first_len);
        if (lent != 0)
            return lent;
    }
#endif
    struct iovec parts[2];
    parts[0].iov_base = const_cast<void *>(first);
    parts[0].iov_len = first_len;
    parts[1].iov_base = const_cast<void *>(second);
    parts[1].iov_len = second_len;
    struct msghdr message;
    std::memset(&message, 0, sizeof message);
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    ssize_t sent;
    do
        sent = sendmsg(static_cast<int>(sock), &message, SEND_FLAGS);
    while (sent < 0 && errno == EINTR);
    return sent <= 0 ? -1 : static_cast<long>(sent);
}

void net_shutdown_send(net_socket sock)
{
    shutdown(static_cast<int>(sock), SHUT_WR);
}

void net_close(net_socket sock)
{
    close(static_cast<int>(sock));
}

long long monotonic_ms(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int ignore_file_size_signal(void)
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGXFSZ, &action, nullptr) == 0 ? 0 : errno;
}

// Gives the opener a session of its own, with no controlling terminal, and
// /dev/null for its standard streams, so that signals to the launcher's
// process group or a hang-up of its terminal do not reach the browser, and
// the browser's messages do not mix into the launcher's output.
static void detach_opener(void)
{
    setsid();
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd < 0)
        return;
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    if (null_fd > 2)
        close(null_fd);
}

// Runs the opener through an intermediate child that exits at once, so the
// opener is adopted by init: the launcher never waits for it (it may hang)
// and never leaves a zombie behind.
void launch_browser(const char *url)
{
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0)
        return;
    if (child == 0) {
        if (fork() == 0) {
            detach_opener();
            // Dispositions the launcher changed are not handed on.
            std::signal(SIGPIPE, SIG_DFL);
            std::signal(SIGXFSZ, SIG_DFL);
            char *const args[] = {const_cast<char *>(BROWSER_OPENER),
                                  const_cast<char *>(url), nullptr};
            execvp(BROWSER_OPENER, args);
        }
        _exit(0);
    }
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
}
