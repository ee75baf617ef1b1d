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
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/sockios.h>
#include <sys/sendfile.h>
#endif

#ifdef __APPLE__
static const char BROWSER_OPENER[] = "open";
#else
static const char BROWSER_OPENER[] = "xdg-open";
#endif

// Every send and receive is non-blocking whatever the socket's mode, and a
// send to a vanished peer fails with EPIPE instead of raising SIGPIPE.
#ifdef MSG_NOSIGNAL
static const int SEND_FLAGS = MSG_NOSIGNAL | MSG_DONTWAIT;
#else
static const int SEND_FLAGS = MSG_DONTWAIT; // SO_NOSIGPIPE is set per socket instead
#endif

int net_startup(void)
{
    // MSG_NOSIGNAL covers the server's own sends; ignoring the signal as
    // well covers any other write to a closed connection.
    if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR)
        return errno;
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

// Readies a new listening socket before its bind: rebinding past TIME_WAIT,
// not inherited, non-blocking, and (on Linux) TCP_NODELAY, which accepted
// sockets inherit from it. Gives 0 or the errno of the failure.
static int prepare_listener(int sock)
{
    int error = set_int_option(sock, SOL_SOCKET, SO_REUSEADDR, 1);
    if (error == 0)
        error = add_fd_flag(sock, F_GETFD, F_SETFD, FD_CLOEXEC);
    if (error == 0)
        error = add_fd_flag(sock, F_GETFL, F_SETFL, O_NONBLOCK);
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
// here. Gives 0 or the errno of the failure.
static int prepare_connection(int sock)
{
    (void)sock; // nothing to do on Linux outside test builds
    int error = 0;
#ifndef __linux__
    error = add_fd_flag(sock, F_GETFD, F_SETFD, FD_CLOEXEC);
    if (error == 0)
        error = add_fd_flag(sock, F_GETFL, F_SETFL, O_NONBLOCK);
    if (error == 0)
        error = set_int_option(sock, IPPROTO_TCP, TCP_NODELAY, 1);
#ifdef SO_NOSIGPIPE
    if (error == 0)
        error = set_int_option(sock, SOL_SOCKET, SO_NOSIGPIPE, 1);
#endif
#endif
#ifdef PELLAX_TEST_SEND_BUFFER
    // Test builds only: a small send buffer, so that tests see partial and
    // stalled sends with small answers.
    if (error == 0)
        error = set_int_option(sock, SOL_SOCKET, SO_SNDBUF, PELLAX_TEST_SEND_BUFFER);
#endif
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

bool net_out_of_descriptors(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

int net_wait(net_wait_entry *entries, int count, int timeout_ms, int *error)
{
    static struct pollfd fds[NET_WAIT_CAPACITY];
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

bool net_sends_files(void)
{
#ifdef __linux__
    return true;
#else
    return false;
#endif
}

// Sends what the socket takes now of header from offset; when more
// follows, marked so, so that it leaves in one packet with the body's
// start. Gives the count, NET_WOULD_BLOCK, or -1 with the reason in *error.
static long send_header_part(int sock, const void *header, std::size_t header_len,
                             std::size_t offset, bool more, int *error)
{
    int flags = SEND_FLAGS;
#ifdef MSG_MORE
    if (more)
        flags |= MSG_MORE;
#else
    (void)more;
#endif
    ssize_t sent;
    do
        sent = send(sock, static_cast<const char *>(header) + offset, header_len - offset, flags);
    while (sent < 0 && errno == EINTR);
    return transfer_result(sent, 0, error);
}

// Sends what the socket takes now of the file's bytes [from, from + count)
// straight from the file. Gives the count, NET_WOULD_BLOCK, or -1 with the
// reason in *error (EIO when the file ends first).
static long send_file_part(int sock, platform_file file, std::size_t from, std::size_t count,
                           int *error)
{
#ifdef __linux__
    off_t position = static_cast<off_t>(from);
    ssize_t sent;
    do
        sent = sendfile(sock, static_cast<int>(file), &position, count);
    while (sent < 0 && errno == EINTR);
    return transfer_result(sent, EIO, error);
#else
    (void)sock;
    (void)file;
    (void)from;
    (void)count;
    *error = ENOTSUP;
    return -1;
#endif
}

long net_send_file(net_socket sock, const void *header, std::size_t header_len,
                   platform_file file, std::size_t file_start, std::size_t body_len,
                   std::size_t offset, int *error)
{
    long from_header = 0;
    if (offset < header_len) {
        from_header = send_header_part(static_cast<int>(sock), header, header_len, offset,
                                       body_len > 0, error);
        if (from_header < 0 || offset + static_cast<std::size_t>(from_header) < header_len ||
            body_len == 0)
            return from_header;
        offset = header_len;
    }
    std::size_t body_offset = offset - header_len;
    long from_file = send_file_part(static_cast<int>(sock), file, file_start + body_offset,
                                    body_len - body_offset, error);
    if (from_file < 0)
        return from_header > 0 ? from_header : from_file; // the next call reports it
    return from_header + from_file;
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
int launch_browser(const char *url)
{
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0)
        return errno;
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
    return 0;
}

int write_text(std::FILE *stream, const char *text)
{
    return std::fputs(text, stream) == EOF ? (errno != 0 ? errno : EIO) : 0;
}

// --- Files beside the executable (skin photos) ------------------------------
#include <cstdlib>
#include <sys/stat.h>
#ifdef __APPLE__
#include <climits>
#include <mach-o/dyld.h>
#endif

// Writes the executable's full path into buffer; gives 0 or an errno-like code.
static int executable_path(char *buffer, std::size_t capacity)
{
#if defined(__linux__)
    ssize_t length = readlink("/proc/self/exe", buffer, capacity);
    if (length < 0)
        return errno;
    if (static_cast<std::size_t>(length) >= capacity)
        return ERANGE;
    buffer[length] = '\0';
    return 0;
#elif defined(__APPLE__)
    // The path the program was started by, which may pass through links;
    // resolved so that the installed layout is found beside the real file.
    char started[PATH_MAX];
    uint32_t size = sizeof started;
    if (_NSGetExecutablePath(started, &size) != 0)
        return ERANGE;
    char resolved[PATH_MAX];
    if (realpath(started, resolved) == nullptr)
        return errno;
    if (std::strlen(resolved) >= capacity)
        return ERANGE;
    std::strcpy(buffer, resolved);
    return 0;
#else
    (void)buffer;
    (void)capacity;
    return ENOSYS;
#endif
}

int executable_folder(char *buffer, std::size_t capacity)
{
    int status = executable_path(buffer, capacity);
    if (status != 0)
        return status;
    char *last_slash = std::strrchr(buffer, '/');
    if (last_slash == nullptr)
        return ENOENT;
    last_slash[1] = '\0';
    return 0;
}

int folder_exists(const char *path)
{
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode) ? 1 : 0;
}

// 0 when the opened file is a regular file of at most max_bytes, whose
// first byte (or end) can be read, with *length set; else an errno-like code.
static int check_opened_file(int fd, std::size_t max_bytes, std::size_t *length)
{
    struct stat info;
    if (fstat(fd, &info) != 0)
        return errno;
    if (S_ISDIR(info.st_mode))
        return EISDIR;
    if (!S_ISREG(info.st_mode))
        return EINVAL;
    if (info.st_size < 0 || static_cast<unsigned long long>(info.st_size) > max_bytes)
        return EFBIG;
    unsigned char first;
    int error = 0;
    long got = read_file_at(fd, 0, &first, 1, &error);
    if (got < 0 || (got == 0) != (info.st_size == 0))
        return EIO;
    *length = static_cast<std::size_t>(info.st_size);
    return 0;
}

int open_regular_file(const char *path, std::size_t max_bytes, platform_file *file,
                      std::size_t *length)
{
    // Without O_NONBLOCK, opening a named pipe would wait for a writer.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno;
    int status = check_opened_file(fd, max_bytes, length);
    if (status != 0) {
        close(fd);
        return status;
    }
    *file = fd;
    return 0;
}

long read_file_at(platform_file file, std::size_t offset, void *buffer, std::size_t capacity,
                  int *error)
{
    ssize_t got;
    do
        got = pread(static_cast<int>(file), buffer, capacity, static_cast<off_t>(offset));
    while (got < 0 && errno == EINTR);
    if (got >= 0)
        return static_cast<long>(got);
    *error = errno;
    return -1;
}

int file_modified_stamp(platform_file file, unsigned long long *stamp)
{
    struct stat info;
    if (fstat(static_cast<int>(file), &info) != 0)
        return errno;
#ifdef __APPLE__
    const struct timespec &written = info.st_mtimespec;
#else
    const struct timespec &written = info.st_mtim;
#endif
    *stamp = static_cast<unsigned long long>(written.tv_sec) * 1000000000ull +
             static_cast<unsigned long long>(written.tv_nsec);
    return 0;
}

void close_file(platform_file file)
{
    close(static_cast<int>(file));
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
    int failure = add_fd_flag(sock, F_GETFD, F_SETFD, FD_CLOEXEC);
    if (failure == 0)
        failure = add_fd_flag(sock, F_GETFL, F_SETFL, O_NONBLOCK);
#ifdef SO_NOSIGPIPE
    if (failure == 0)
        failure = set_int_option(sock, SOL_SOCKET, SO_NOSIGPIPE, 1);
#endif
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
