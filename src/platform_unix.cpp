// POSIX backend of the platform layer (Linux, macOS).
#include "platform.h"

#include <arpa/inet.h>
#include <cerrno>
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

long net_send_pair(net_socket sock, const void *first, std::size_t first_len,
                   const void *second, std::size_t second_len)
{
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
            char *const args[] = {const_cast<char *>(BROWSER_OPENER),
                                  const_cast<char *>(url), nullptr};
            execvp(BROWSER_OPENER, args);
        }
        _exit(0);
    }
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
}
